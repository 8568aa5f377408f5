// A binary expression as expression text, gathered in a buffer from exprDefaultAlloc that doubles as it
// fills.

#include <cstring>

#include "exprconv/exprconv.h"
#include "xera_expr_marshal.h"
#include "xera_policy_profile.h"

namespace {

constexpr uint32_t kChunkSize = 2048;

struct TextAccumulator {
  char* text = nullptr;
  uint32_t used = 0;
  uint32_t capacity = 0;
  char chunk[kChunkSize];

  static NUK_ReturnStatus Supply(void* context, char** chunk, uint32_t* size) {
    auto* self = static_cast<TextAccumulator*>(context);
    *chunk = self->chunk;
    *size = sizeof self->chunk;
    return NUK_OK;
  }

  // Appends the chunk's first `count` bytes and keeps the text NUL-terminated.
  static NUK_ReturnStatus Append(void* context, uint32_t count) {
    auto* self = static_cast<TextAccumulator*>(context);
    if (count == 0) {
      return NUK_OK;
    }
    const uint64_t length = uint64_t{self->used} + count;
    if (length + 1 > self->capacity) {
      if (2 * length > UINT32_MAX) {
        return NUK_NO_MEMORY;  // The text's length would not fit its counters.
      }
      const auto capacity = static_cast<uint32_t>(2 * length);
      auto* grown = static_cast<char*>(exprDefaultAlloc.Allocate(capacity));
      if (grown == nullptr) {
        return NUK_NO_MEMORY;
      }
      if (self->text != nullptr) {
        std::memcpy(grown, self->text, self->used);
        exprDefaultAlloc.Free(self->text);
      }
      self->text = grown;
      self->capacity = capacity;
    }
    std::memcpy(self->text + self->used, self->chunk, count);
    self->text[length] = '\0';
    self->used = static_cast<uint32_t>(length);
    return NUK_OK;
  }
};

}  // namespace

NUK_ReturnStatus XERA_XeraExpressionToROTK(const void* expression, uint32_t length, char** text) {
  if (text == nullptr) {
    return NUK_BAD_PARAM;
  }
  *text = nullptr;
  if (length == 0 || expression == nullptr) {
    return NUK_BAD_PARAM;
  }
  TextAccumulator accumulator;
  const NUK_ReturnStatus status =
      XeraExprConv_BinToTextCB(expression, length, XeraExprConvFormat::kSpaced, TextAccumulator::Supply,
                               TextAccumulator::Append, 0, &accumulator);
  if (status != NUK_OK) {
    exprDefaultAlloc.Free(accumulator.text);
    return status;
  }
  *text = accumulator.text;  // Null for an expression that rendered to no characters.
  return NUK_OK;
}
