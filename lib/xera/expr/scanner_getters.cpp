/*
 * Reads the operand that one element carries, as a value or as an address inside the element. Each
 * getter passes its request and the element's stored type through Match, and touches the inline
 * value or the payload only when both fit. No bounds are checked here, so the element must already
 * lie wholly inside its buffer, and a returned address is good only as long as that buffer.
 */
#include <cstddef>

#include "element.h"
#include "xera_expr_scanner.h"

namespace {

using Type = XeraExprValueType;

template <size_t N>
constexpr bool OneOf(Type type, const Type (&types)[N]) {
  for (Type candidate : types) {
    if (candidate == type) {
      return true;
    }
  }
  return false;
}

constexpr Type kInt32Requests[] = {Type::kUint32, Type::kInt32, Type::kSymbol};
// IPv4 addresses answer a 32-bit request but cannot be requested by their own type: kIPv4Addr as
// the request gives NUK_BAD_PARAM.
constexpr Type kInt32Elements[] = {Type::kUint32, Type::kInt32, Type::kSymbol, Type::kIPv4Addr};
constexpr Type kInt64Types[] = {Type::kUint64, Type::kInt64};
// The PBA is a family of its own although its payload is read as 64 bits too, so a kUint64 request
// does not reach it.
constexpr Type kPbaTypes[] = {Type::kUpitPba};
constexpr Type kByteTypes[] = {Type::kString, Type::kUint8Array, Type::kUuidArray};

Type ElementType(const void* element) { return XeraExpr::ReadHeader(element).valueType; }

// The request must be one that the getter serves, and the element of a family that answers it.
template <size_t R, size_t E>
NUK_ReturnStatus Match(const void* element, Type requested, const Type (&requests)[R],
                       const Type (&elements)[E]) {
  // The request is judged before the element is read, so an unserved type gives NUK_BAD_PARAM
  // whatever the element holds.
  if (!OneOf(requested, requests)) {
    return NUK_BAD_PARAM;
  }
  // Membership counts, not equality: a kInt32 request on a kSymbol element succeeds.
  return OneOf(ElementType(element), elements) ? NUK_OK : NUK_NOT_FOUND;
}

const uint32_t* InlineValue(const void* element) {
  return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(element) +
                                           offsetof(XeraExprElementHeader, inlineValue));
}

}  // namespace

NUK_ReturnStatus XeraExprScanner_GetInt32Value(const void* element, XeraExprValueType requested,
                                               uint32_t* value) {
  const NUK_ReturnStatus status = Match(element, requested, kInt32Requests, kInt32Elements);
  // On failure *value keeps the caller's contents, so the status decides whether it means
  // anything.
  if (status == NUK_OK) {
    *value = XeraExpr::ReadHeader(element).inlineValue;
  }
  return status;
}

NUK_ReturnStatus XeraExprScanner_GetInt32Ptr(const void* element, XeraExprValueType requested,
                                             const uint32_t** value) {
  const NUK_ReturnStatus status = Match(element, requested, kInt32Requests, kInt32Elements);
  // A miss clears the output to null, while a request that is not served leaves it as the caller
  // set it.
  if (status != NUK_BAD_PARAM) {
    *value = status == NUK_OK ? InlineValue(element) : nullptr;
  }
  return status;
}

NUK_ReturnStatus XeraExprScanner_GetInt64Value(const void* element, XeraExprValueType requested,
                                               uint64_t* value) {
  const NUK_ReturnStatus status = Match(element, requested, kInt64Types, kInt64Types);
  if (status == NUK_OK) {
    *value = XeraExpr::ReadPayload64(element);
  }
  return status;
}

NUK_ReturnStatus XeraExprScanner_GetInt64Ptr(const void* element, XeraExprValueType requested,
                                             const uint64_t** value) {
  const NUK_ReturnStatus status = Match(element, requested, kInt64Types, kInt64Types);
  if (status != NUK_BAD_PARAM) {
    *value = status == NUK_OK ? reinterpret_cast<const uint64_t*>(XeraExpr::Payload(element)) : nullptr;
  }
  return status;
}

NUK_ReturnStatus XeraExprScanner_GetUpitPbaValue(const void* element, XeraExprValueType requested,
                                                 uint64_t* value) {
  const NUK_ReturnStatus status = Match(element, requested, kPbaTypes, kPbaTypes);
  if (status == NUK_OK) {
    *value = XeraExpr::ReadPayload64(element);
  }
  return status;
}

NUK_ReturnStatus XeraExprScanner_GetUint8Ptr(const void* element, XeraExprValueType requested,
                                             uint32_t* length, const uint8_t** bytes) {
  // Any of the three families will do; what matters is that the inline value is a payload length.
  const NUK_ReturnStatus status = Match(element, requested, kByteTypes, kByteTypes);
  if (status == NUK_BAD_PARAM) {
    return status;
  }
  if (status == NUK_NOT_FOUND) {
    *length = 0;
    *bytes = nullptr;
    return status;
  }
  // The unit of the length follows the request, not the stored type: with an inline value of 32, a
  // kUuidArray request gives 2 and a kUint8Array request gives 32.
  const uint32_t inlineValue = XeraExpr::ReadHeader(element).inlineValue;
  *length = requested == Type::kUuidArray ? inlineValue / XeraExpr::kUuidSize : inlineValue;
  *bytes = XeraExpr::Payload(element);
  return NUK_OK;
}
