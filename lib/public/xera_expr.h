#pragma once

// The binary expression encoding: a tree of typed values, lists and operator applications, laid
// out as 8-byte-aligned elements. It is exchanged with the kernel and with other hosts, so every
// number here is fixed. lib/xera/expr/README.md describes the layout.

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little);

enum class XeraExprValueType : uint8_t {
  kNone = 0,
  kUint64 = 1,
  kInt64 = 2,
  kUint32 = 3,
  kInt32 = 4,
  kSymbol = 5,
  kUuid = 6,
  kString = 7,
  kUint8Array = 8,
  kUuidArray = 9,
  kNested = 10,  // The first operand is an expression, which follows the header.
  kEmptyList = 11,
  kIPv4Addr = 12,
  kIPv6Addr = 13,
  kUpitPba = 14,
};

// The two operator numbers that the encoding itself gives a meaning.
inline constexpr uint8_t kXeraExprOpValue = 13;
inline constexpr uint8_t kXeraExprOpList = 14;

inline constexpr uint32_t kXeraExprMaxDepth = 40;
inline constexpr uint32_t kXeraExprMaxListLength = 65535;
inline constexpr uint32_t kXeraExprAlignment = 8;

// The number of operands of an operator; 0 for lists, plain values and invalid numbers.
constexpr uint32_t XeraExpr_OperatorArity(uint32_t op) {
  if (op == 1 || op == 15) {
    return 1;
  }
  if (op >= 2 && op <= 11) {
    return 2;
  }
  return op == 12 ? 3 : 0;
}

// Starts every element. A header that opens a list or an operator also carries its first operand.
struct XeraExprElementHeader {
  uint8_t op;
  XeraExprValueType valueType;
  uint16_t operandCount;
  uint32_t inlineValue;  // A 32-bit value, or the length of a payload or nested expression.
};
static_assert(sizeof(XeraExprElementHeader) == 8);

// Addresses are in network byte order.
struct XeraIPv4Addr {
  uint8_t bytes[4];
};

struct XeraIPv6Addr {
  uint8_t bytes[16];
};

struct XeraMacAddr {
  uint8_t bytes[6];
};
