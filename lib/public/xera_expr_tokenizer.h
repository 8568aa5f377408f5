#pragma once

// Reads an untrusted expression as a flat stream of tokens, checking each element against the
// buffer's bounds. Tokens point into the buffer, which must outlive them. Nothing is allocated.

#include <cstdint>
#include <string_view>

#include "base/export.h"
#include "status/return_status.h"
#include "xera_expr.h"

enum XeraExprTokenType : uint32_t {
  TokenUnknown = 0,
  TokenEof = 1,
  TokenListBegin = 2,  // An operator expression reads as a list that starts with TokenOperator.
  TokenListEnd = 3,
  TokenOperator = 4,
  TokenValue = 5,
  TokenMax = 6,
};

// The name of a token type from TokenEof to TokenValue, else null.
constexpr const char* XeraExprToken_TypeName(XeraExprTokenType type) {
  constexpr const char* kNames[TokenMax] = {nullptr,        "TokenEof",      "TokenListBegin",
                                            "TokenListEnd", "TokenOperator", "TokenValue"};
  return type < TokenMax ? kNames[type] : nullptr;
}

// Fields that a token type does not use are zero.
struct XeraExprToken {
  XeraExprTokenType type;
  uint32_t op;
  uint32_t valueType;  // A XeraExprValueType; see ValueType().
  uint32_t length;     // Of the value in bytes (a string's includes its NUL), but 0 for a UUID.
  union {
    uint64_t u64;         // kUint64, kInt64
    uint32_t u32;         // kUint32, kInt32, kSymbol, kIPv4Addr
    const void* address;  // The payload of every other type.
  } value;
  const void* element;  // The header of the element that holds the value.

  XeraExprValueType ValueType() const { return static_cast<XeraExprValueType>(valueType); }
  bool IsValue(XeraExprValueType wanted) const { return type == TokenValue && ValueType() == wanted; }
  // A string value without its terminator.
  std::string_view String() const { return {static_cast<const char*>(value.address), length - 1}; }
};
static_assert(sizeof(XeraExprToken) == 32);

// Owned by the caller and used by one thread at a time. A copy continues independently.
struct XeraExprTokenizer {
  // One element can yield several tokens; the step says where to go on within it.
  enum class Step : uint32_t { kNone, kOpen, kOperator, kValue, kClose };

  const uint8_t* buffer;
  uint32_t length;
  uint32_t position;
  uint32_t reportErrors;  // Non-zero sends the reason of a failure to XeraExprConv_LogError.
  Step step;
  uint32_t tokenCount;
  int32_t depth;  // -1 outside every list.
  uint32_t remaining[kXeraExprMaxDepth];
};

extern "C" {

// Returns `tokenizer`.
XERA_EXPORT XeraExprTokenizer* XeraExprTokenizer_Init(const void* buffer, uint32_t length,
                                                      XeraExprTokenizer* tokenizer);

// After the last token every call gives TokenEof. Fails with NUK_BAD_PARAM for malformed input (a
// null buffer of a non-zero length included; one of length 0 is empty) and NUK_LIMIT_EXCEEDED for too
// deep a nesting; the token is then TokenUnknown and the tokenizer spent.
XERA_EXPORT NUK_ReturnStatus XeraExprTokenizer_GetNextToken(XeraExprTokenizer* tokenizer,
                                                            XeraExprToken* token);

// Whether a non-empty buffer tokenizes to its end.
XERA_EXPORT bool XeraExprTokenizer_IsValidExpression(const void* buffer, uint32_t length);

}  // extern "C"

// Internal to the health library.

// The operands of the innermost open list that are still to be read; NUK_BAD_PARAM outside a list.
NUK_ReturnStatus XeraExprTokenizer_RemainingOperands(const XeraExprTokenizer* tokenizer, uint32_t* count);

// Reads up to the next value of that type or to TokenEof. With `rewind` the tokenizer is then put
// back where it was.
NUK_ReturnStatus XeraExprTokenizer_FindValueType(XeraExprTokenizer* tokenizer, bool rewind,
                                                 XeraExprValueType valueType, XeraExprToken* token);

// Describes a failure at the token read last, followed by that token and the ten before it, as far
// as they read and fit. `expected` may be TokenUnknown and `message` null. Reads the input again,
// with the reason of a tokenizer failure going to XeraExprConv_LogError, so it returns that failure
// if there was one; NUK_BAD_PARAM when `text` cannot hold the description with a byte to spare.
NUK_ReturnStatus XeraExprTokenizer_DescribeError(XeraExprTokenizer* tokenizer, XeraExprTokenType expected,
                                                 const char* message, char* text, uint32_t textSize);
