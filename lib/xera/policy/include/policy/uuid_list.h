#pragma once

// XeraConfigUuidList as a set that keeps the order of insertion. A zeroed list is empty. Its array comes
// from one pool, grows in steps of 64 and never shrinks; with a null pool it cannot grow (NUK_NO_MEMORY).
// Nothing here logs or locks: a list belongs to one thread at a time.

#include <cstdint>

#include "base/uuid.h"
#include "pendra/mem_pool.h"
#include "status/return_status.h"
#include "xera_expr_fields.h"

// The slots that a full list gains each time it grows.
inline constexpr uint32_t kXeraUuidListGrowth = 64;

// NUK_EXISTS for a UUID that is already there. A failure leaves the list as it was.
NUK_ReturnStatus XeraConfigUuidList_Add(MemPool* pool, XeraConfigUuidList* list, const XeraUuid& uuid);
// As Add, with NUK_OK for a UUID that is already there.
NUK_ReturnStatus XeraConfigUuidList_AddIfAbsent(MemPool* pool, XeraConfigUuidList* list,
                                                const XeraUuid& uuid);
// Adds the source's UUIDs in order, skipping those already there, and stops at the first failure.
NUK_ReturnStatus XeraConfigUuidList_AddAll(MemPool* pool, XeraConfigUuidList* destination,
                                           const XeraConfigUuidList* source);

// Overwrites `destination`, without freeing its array, with a copy that has no spare room: capacity and
// count are the source's count. An empty source gives an empty list with a null array and allocates
// nothing; a failure (NUK_NO_MEMORY) leaves such an empty list too.
NUK_ReturnStatus XeraConfigUuidList_Copy(MemPool* pool, XeraConfigUuidList* destination,
                                         const XeraConfigUuidList* source);

bool XeraConfigUuidList_Contains(const XeraConfigUuidList* list, const XeraUuid& uuid);

// Removes the UUID and keeps the order of the rest. NUK_NOT_FOUND for a UUID that is not there.
NUK_ReturnStatus XeraConfigUuidList_Remove(XeraConfigUuidList* list, const XeraUuid& uuid);
// Removes every UUID of `unwanted` and gives the result for the last one (NUK_OK when `unwanted` is empty).
// A list taken from itself is left empty.
NUK_ReturnStatus XeraConfigUuidList_RemoveAll(XeraConfigUuidList* list, const XeraConfigUuidList* unwanted);

// Gives the array, if there is one, back to its pool and leaves the list empty.
void XeraConfigUuidList_Free(MemPool* pool, XeraConfigUuidList* list);
