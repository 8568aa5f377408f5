#pragma once

// Writes an expression into a caller's buffer, without allocating.
//
// Call Init, then add the elements in document order, then Finalize. Lists are closed explicitly;
// an operator closes itself after its last operand. Every call returns the builder's status:
//
//   NUK_BUF_TOO_SMALL    writing has stopped but counting goes on; Finalize gives the size needed
//   NUK_LIMIT_EXCEEDED   nested deeper than kXeraExprMaxDepth, or longer than 32 bits can say
//   NUK_BAD_PARAM_COUNT  an operand too many
//   NUK_NOT_READY        CloseList without an open list
//   NUK_EOPNOTSUPP       no such operator
//
// All but the first are sticky: later calls do nothing and return the same status.

#include <cstdint>

#include "base/export.h"
#include "base/uuid.h"
#include "status/return_status.h"
#include "xera_expr.h"

struct XeraExprBuilderFrame {
  uint32_t size;  // Bytes inside this frame so far.
  uint16_t remaining;
  uint16_t seen;
  uint32_t op;      // 0 for the root.
  uint8_t* header;  // The header that opened the frame; null if it was never written.
};

// Owned by the caller and used by one thread at a time.
struct XeraExprBuilder {
  uint8_t* buffer;
  uint8_t* position;
  uint32_t written;
  uint32_t size;
  NUK_ReturnStatus status;
  uint32_t depth;
  XeraExprBuilderFrame frames[kXeraExprMaxDepth + 1];  // Frame 0 is the root.
};

// Whether a builder status ends the work, as opposed to a mere lack of room.
constexpr bool XeraExprBuilder_Failed(NUK_ReturnStatus status) {
  return status != NUK_OK && status != NUK_BUF_TOO_SMALL;
}

extern "C" {

// Clears all `size` bytes of the buffer. Without a buffer the builder only measures.
XERA_EXPORT void XeraExprBuilder_Init(XeraExprBuilder* builder, void* buffer, uint32_t size);

// Stores the bytes written or, with NUK_BUF_TOO_SMALL, needed. NUK_BAD_PARAM_COUNT when the
// expression is incomplete.
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_Finalize(XeraExprBuilder* builder, uint32_t* length);

XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddOperator(XeraExprBuilder* builder, uint32_t op);
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_OpenList(XeraExprBuilder* builder);
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_CloseList(XeraExprBuilder* builder);

XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddUint32(XeraExprBuilder* builder, uint32_t value);
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddInt32(XeraExprBuilder* builder, int32_t value);
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddUint64(XeraExprBuilder* builder, uint64_t value);
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddInt64(XeraExprBuilder* builder, int64_t value);
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddSymbol(XeraExprBuilder* builder, uint32_t symbol);
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddUUID(XeraExprBuilder* builder, const XeraUuid* uuid);
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddUUIDArray(XeraExprBuilder* builder, const XeraUuid* uuids,
                                                          uint32_t count);
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddUint8Array(XeraExprBuilder* builder, const uint8_t* bytes,
                                                           uint32_t length);
// `length` does not count a terminator; the builder adds one.
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddString(XeraExprBuilder* builder, const char* text,
                                                       uint32_t length);
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddIPv4Addr(XeraExprBuilder* builder,
                                                         const XeraIPv4Addr* address);
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddIPv6Addr(XeraExprBuilder* builder,
                                                         const XeraIPv6Addr* address);
XERA_EXPORT NUK_ReturnStatus XeraExprBuilder_AddUpitPba(XeraExprBuilder* builder, const uint64_t* value);

}  // extern "C"
