// An expression is measured in one pass over its elements, with a count of the operands still to
// come in place of a stack, so nesting costs nothing however deep it goes.

#include <optional>

#include "element.h"
#include "xera_expr_scanner.h"

namespace {

using XeraExpr::kHeaderSize;
using Type = XeraExprValueType;

// The operands that a header announces beyond the one that it carries itself; none for an invalid
// operator.
std::optional<uint32_t> FurtherOperands(const XeraExprElementHeader& header) {
  if (header.op == kXeraExprOpList) {
    return header.operandCount > 0 ? header.operandCount - 1u : 0u;
  }
  if (header.op == kXeraExprOpValue) {
    return 0;
  }
  const uint32_t arity = XeraExpr_OperatorArity(header.op);
  if (arity == 0) {
    return std::nullopt;
  }
  return arity - 1;
}

bool IsTerminatedString(const XeraExprElementHeader& header, const uint8_t* element) {
  return header.inlineValue > 0 && XeraExpr::Payload(element)[header.inlineValue - 1] == '\0';
}

}  // namespace

NUK_ReturnStatus XeraExprScanner_GetExprSize(const void* element, uint32_t bound, uint32_t* size) {
  if (element == nullptr || (bound != kXeraExprNoBound && bound < kHeaderSize)) {
    return NUK_BAD_PARAM;
  }
  // Without a bound the walk still stops where 32 bits can no longer say the size.
  const uint64_t limit = bound == kXeraExprNoBound ? UINT32_MAX : bound;
  const auto* start = static_cast<const uint8_t*>(element);
  uint64_t offset = 0;
  uint64_t pending = 0;
  for (;;) {
    if (limit - offset < kHeaderSize) {
      return NUK_BAD_PARAM;
    }
    const uint8_t* at = start + offset;
    const XeraExprElementHeader header = XeraExpr::ReadHeader(at);
    const std::optional<uint32_t> further = FurtherOperands(header);
    if (!further || !XeraExpr::IsValueType(header.valueType)) {
      return NUK_BAD_PARAM;
    }
    pending += *further;
    if (header.valueType == Type::kNested) {
      offset += kHeaderSize;  // The first operand follows as an expression of its own.
      continue;
    }
    const uint64_t elementSize = XeraExpr::ElementSize(header);
    if (elementSize > limit - offset) {
      return NUK_BAD_PARAM;
    }
    if (header.valueType == Type::kString && !IsTerminatedString(header, at)) {
      return NUK_BAD_PARAM;
    }
    offset += elementSize;
    if (pending == 0) {
      break;
    }
    --pending;
  }
  *size = static_cast<uint32_t>(offset);
  return NUK_OK;
}

bool XeraExprScanner_IsValidExpr(const void* element, uint32_t length) {
  // A length of 0 would mean no bound at all.
  uint32_t size;
  return length != 0 && XeraExprScanner_GetExprSize(element, length, &size) == NUK_OK && size == length;
}
