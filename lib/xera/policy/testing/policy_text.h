#pragma once

// Policies for the tests in their text form: parsed into a buffer with the room that in-place edits
// need, and rendered back for comparison.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "exprconv/exprconv.h"
#include "records_fixture.h"
#include "xera_policy_edits.h"

namespace PolicyText {

// A policy in a buffer of XERA_POLICY_EDIT_ROOM bytes, with its length.
struct Buffer {
  RecordsTesting::Aligned bytes{XERA_POLICY_EDIT_ROOM};
  uint32_t length = 0;

  void* data() { return bytes.data(); }
  const void* data() const { return bytes.data(); }
};

inline Buffer Parse(std::string_view text) {
  Buffer buffer;
  buffer.length = XERA_POLICY_EDIT_ROOM;
  EXPECT_EQ(
      XeraExprConv_TextToBin(text.data(), static_cast<uint32_t>(text.size()), buffer.data(), &buffer.length),
      NUK_OK)
      << text;
  return buffer;
}

inline std::string Render(const void* expression, uint32_t length) {
  struct Sink {
    std::string text;
    char chunk[4096];
  } sink;
  const auto supply = [](void* context, char** chunk, uint32_t* size) {
    *chunk = static_cast<Sink*>(context)->chunk;
    *size = sizeof Sink::chunk;
    return NUK_OK;
  };
  const auto take = [](void* context, uint32_t count) {
    auto* self = static_cast<Sink*>(context);
    self->text.append(self->chunk, count);
    return NUK_OK;
  };
  const NUK_ReturnStatus status =
      XeraExprConv_BinToTextCB(expression, length, XeraExprConvFormat::kSpaced, supply, take, 0, &sink);
  return status == NUK_OK ? sink.text : "status " + std::to_string(status);
}

inline std::string Render(const Buffer& buffer) { return Render(buffer.data(), buffer.length); }

}  // namespace PolicyText
