#pragma once

// XeraConfigUuidList as a set that keeps the order of insertion. A zeroed list is empty. Its array comes
// from one pool, grows in steps of 64 and never shrinks; with a null pool it cannot grow (NUK_NO_MEMORY).

#include "base/uuid.h"
#include "pendra/mem_pool.h"
#include "status/return_status.h"
#include "xera_expr_fields.h"

// NUK_EXISTS for a UUID that is already there. A failure leaves the list as it was.
NUK_ReturnStatus XeraConfigUuidList_Add(MemPool* pool, XeraConfigUuidList* list, const XeraUuid& uuid);
NUK_ReturnStatus XeraConfigUuidList_AddIfAbsent(MemPool* pool, XeraConfigUuidList* list,
                                                const XeraUuid& uuid);
// Skips duplicates and stops at the first failure.
NUK_ReturnStatus XeraConfigUuidList_AddAll(MemPool* pool, XeraConfigUuidList* destination,
                                           const XeraConfigUuidList* source);

// Overwrites `destination`, without freeing its array, with a copy that has no spare room. It is left empty,
// with a null array, for an empty source and after a failure.
NUK_ReturnStatus XeraConfigUuidList_Copy(MemPool* pool, XeraConfigUuidList* destination,
                                         const XeraConfigUuidList* source);

bool XeraConfigUuidList_Contains(const XeraConfigUuidList* list, const XeraUuid& uuid);

// Keeps the order of the rest. NUK_NOT_FOUND for a UUID that is not there.
NUK_ReturnStatus XeraConfigUuidList_Remove(XeraConfigUuidList* list, const XeraUuid& uuid);
// Tries every UUID of `unwanted`, which must be another list, and gives the result for the last one.
NUK_ReturnStatus XeraConfigUuidList_RemoveAll(XeraConfigUuidList* list, const XeraConfigUuidList* unwanted);

// Gives the array, if there is one, back to its pool and leaves the list empty.
void XeraConfigUuidList_Free(MemPool* pool, XeraConfigUuidList* list);
