#pragma once

// The size rules of the encoding, which its writer and both readers share.

#include <cstdint>
#include <cstring>

#include "xera_expr.h"

namespace XeraExpr {

inline constexpr uint32_t kHeaderSize = sizeof(XeraExprElementHeader);
inline constexpr uint32_t kUuidSize = 16;

// Rounds a length up to the element alignment, in 64 bits so that no length from outside can wrap.
constexpr uint64_t Padded(uint64_t length) {
  return (length + kXeraExprAlignment - 1) & ~uint64_t{kXeraExprAlignment - 1};
}

constexpr bool IsValueType(XeraExprValueType type) {
  return type >= XeraExprValueType::kUint64 && type <= XeraExprValueType::kUpitPba;
}

// The payload of a value: fixed for most types, the inline value for strings and arrays, none for the
// types that live in the header.
constexpr uint64_t PayloadLength(XeraExprValueType type, uint32_t inlineValue) {
  switch (type) {
    case XeraExprValueType::kUint64:
    case XeraExprValueType::kInt64:
    case XeraExprValueType::kUpitPba:
      return 8;
    case XeraExprValueType::kUuid:
    case XeraExprValueType::kIPv6Addr:
      return 16;
    case XeraExprValueType::kString:
    case XeraExprValueType::kUint8Array:
    case XeraExprValueType::kUuidArray:
      return inlineValue;
    default:
      return 0;
  }
}

// The header and its padded payload. A nested expression's header stands alone: the expression after
// it is made of elements of its own.
constexpr uint64_t ElementSize(const XeraExprElementHeader& header) {
  return kHeaderSize + Padded(PayloadLength(header.valueType, header.inlineValue));
}

// Input may come from anywhere, so headers are copied out rather than cast in place.
inline XeraExprElementHeader ReadHeader(const void* element) {
  XeraExprElementHeader header;
  std::memcpy(&header, element, sizeof header);
  return header;
}

inline uint64_t ReadPayload64(const void* element) {
  uint64_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(element) + kHeaderSize, sizeof value);
  return value;
}

inline const uint8_t* Payload(const void* element) {
  return static_cast<const uint8_t*>(element) + kHeaderSize;
}

}  // namespace XeraExpr
