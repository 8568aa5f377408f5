#pragma once

// Reads the elements of an expression in place. Only GetExprSize and IsValidExpr take a bound:
// validate untrusted input with them before handing it to anything else here.

#include <cstdint>

#include "base/export.h"
#include "status/return_status.h"
#include "xera_expr.h"

inline constexpr uint32_t kXeraExprNoBound = 0;

extern "C" {

// The length of the one expression at `element`; NUK_BAD_PARAM if it is malformed or passes `bound`.
XERA_EXPORT NUK_ReturnStatus XeraExprScanner_GetExprSize(const void* element, uint32_t bound, uint32_t* size);

// Whether the `length` bytes are exactly one expression.
XERA_EXPORT bool XeraExprScanner_IsValidExpr(const void* element, uint32_t length);

// Extracts consecutive operands from `buffer + *offset`, advancing the offset past each. Blanks
// between conversions are skipped. NUK_BAD_PARAM for a bad format or an element of another kind, with
// the offset past the conversions that succeeded. Each conversion takes pointers to:
//
//   %b %d %a4   uint32_t                  any 32-bit value; %B %D %A4 store its address (const uint32_t*)
//   %l          uint64_t                  a 64-bit integer; %L stores its address (const uint64_t*)
//   %P          uint64_t                  a UpitPba
//   %u          XeraUuid                  copied
//   %a6         XeraIPv6Addr              copied; %A6 stores its address (const XeraIPv6Addr*)
//   %s          uint32_t, const char*     a string; its length counts the NUL
//   %p          uint32_t, const uint8_t*  a byte array
//   %U          uint32_t, const XeraUuid* the count and the first of an array of UUIDs
//   %E          uint32_t, const void*     the count and the first element of a list: its own header,
//                                         the nested expression after it, or null when it is empty
//   %o1 %o2 %o3 uint32_t, then for each operand XeraExprValueType, const void*
//                                         an operator of that arity and count, and its operands: the
//                                         first in its header (or nested after it), each further one
//                                         a whole expression
XERA_EXPORT NUK_ReturnStatus XeraExprScanner_GetArgs(const void* buffer, uint32_t* offset, const char* format,
                                                     ...);

// The getters fail with NUK_BAD_PARAM when `requested` is not a type that they serve, and with
// NUK_NOT_FOUND (storing a null address) when the element is of another family of types.

// Serve kUint32, kInt32 and kSymbol.
XERA_EXPORT NUK_ReturnStatus XeraExprScanner_GetInt32Value(const void* element, XeraExprValueType requested,
                                                           uint32_t* value);
XERA_EXPORT NUK_ReturnStatus XeraExprScanner_GetInt32Ptr(const void* element, XeraExprValueType requested,
                                                         const uint32_t** value);
// Serve kUint64 and kInt64.
XERA_EXPORT NUK_ReturnStatus XeraExprScanner_GetInt64Value(const void* element, XeraExprValueType requested,
                                                           uint64_t* value);
XERA_EXPORT NUK_ReturnStatus XeraExprScanner_GetInt64Ptr(const void* element, XeraExprValueType requested,
                                                         const uint64_t** value);
// Serves kUpitPba.
XERA_EXPORT NUK_ReturnStatus XeraExprScanner_GetUpitPbaValue(const void* element, XeraExprValueType requested,
                                                             uint64_t* value);
// Serves kString, kUint8Array and kUuidArray; for the last, `length` counts UUIDs.
XERA_EXPORT NUK_ReturnStatus XeraExprScanner_GetUint8Ptr(const void* element, XeraExprValueType requested,
                                                         uint32_t* length, const uint8_t** bytes);

}  // extern "C"
