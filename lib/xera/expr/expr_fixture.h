#pragma once

// Helpers for the tests of the encoding: expressions as bytes, written by hand or by the builder.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "xera_expr.h"
#include "xera_expr_builder.h"

namespace ExprTesting {

using Bytes = std::vector<uint8_t>;

// "0E 03 02 00" and the like; blanks and '|' separate nothing but make the bytes readable.
inline Bytes Hex(std::string_view text) {
  Bytes bytes;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '|') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// One header followed by `payload` as it stands, without padding.
inline Bytes Element(uint8_t op, XeraExprValueType type, uint16_t count, uint32_t inlineValue,
                     const Bytes& payload = {}) {
  Bytes bytes(sizeof(XeraExprElementHeader));
  const XeraExprElementHeader header{op, type, count, inlineValue};
  std::memcpy(bytes.data(), &header, sizeof header);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

inline Bytes Value(XeraExprValueType type, uint32_t inlineValue, const Bytes& payload = {}) {
  return Element(kXeraExprOpValue, type, 1, inlineValue, payload);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts) {
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

using Steps = std::function<void(XeraExprBuilder*)>;

// Builds the way callers do: a pass that measures, then one that writes. The result is empty, with a
// test failure, if either pass goes wrong.
inline Bytes Build(const Steps& steps) {
  XeraExprBuilder builder;
  XeraExprBuilder_Init(&builder, nullptr, 0);
  steps(&builder);
  uint32_t length = 0;
  EXPECT_EQ(XeraExprBuilder_Finalize(&builder, &length), NUK_BUF_TOO_SMALL);
  Bytes bytes(length);
  XeraExprBuilder_Init(&builder, bytes.data(), length);
  steps(&builder);
  uint32_t written = 0;
  EXPECT_EQ(XeraExprBuilder_Finalize(&builder, &written), NUK_OK);
  EXPECT_EQ(written, length);
  return testing::Test::HasFailure() ? Bytes{} : bytes;
}

}  // namespace ExprTesting
