/*
 * Keeps distinct UUIDs in insertion order, in an array taken from the caller's pool. An addition
 * searches the whole list before it asks for room, so a UUID that is already there needs neither
 * growth nor a pool. Removal closes the gap but keeps the capacity; only freeing gives the array
 * back. The list does not record its pool, so growing and freeing must be given the same one.
 */
#include "policy/uuid_list.h"

#include <algorithm>
#include <cstring>

namespace {

XeraUuid* Find(const XeraConfigUuidList* list, const XeraUuid& uuid) {
  XeraUuid* found = std::find(list->begin(), list->end(), uuid);
  return found == list->end() ? nullptr : found;
}

// Room for one more UUID, growing a full list by one step.
NUK_ReturnStatus MakeRoom(MemPool* pool, XeraConfigUuidList* list) {
  if (list->count < list->capacity) {
    return NUK_OK;
  }
  // A null pool matters only here, once the list is full. The second test keeps the sum below from
  // wrapping round to a small capacity.
  if (pool == nullptr || list->count > UINT32_MAX - kXeraUuidListGrowth) {
    return NUK_NO_MEMORY;
  }
  const uint32_t capacity = list->count + kXeraUuidListGrowth;
  void* grown = pool->Reallocate(list->uuids, size_t{capacity} * sizeof(XeraUuid));
  if (grown == nullptr) {
    return NUK_NO_MEMORY;
  }
  // Written only after the reallocation succeeded, so a failure leaves the old array and capacity
  // in use.
  list->uuids = static_cast<XeraUuid*>(grown);
  list->capacity = capacity;
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus XeraConfigUuidList_Add(MemPool* pool, XeraConfigUuidList* list, const XeraUuid& uuid) {
  if (Find(list, uuid) != nullptr) {
    return NUK_EXISTS;
  }
  if (NUK_ReturnStatus status = MakeRoom(pool, list); status != NUK_OK) {
    return status;
  }
  list->uuids[list->count++] = uuid;
  return NUK_OK;
}

NUK_ReturnStatus XeraConfigUuidList_AddIfAbsent(MemPool* pool, XeraConfigUuidList* list,
                                                const XeraUuid& uuid) {
  const NUK_ReturnStatus status = XeraConfigUuidList_Add(pool, list, uuid);
  return status == NUK_EXISTS ? NUK_OK : status;
}

NUK_ReturnStatus XeraConfigUuidList_AddAll(MemPool* pool, XeraConfigUuidList* destination,
                                           const XeraConfigUuidList* source) {
  // By index: adding to the destination may move its array, and the source may be the same list.
  for (uint32_t i = 0; i < source->count; ++i) {
    if (NUK_ReturnStatus status = XeraConfigUuidList_AddIfAbsent(pool, destination, source->uuids[i]);
        status != NUK_OK) {
      return status;
    }
  }
  return NUK_OK;
}

// The destination's former array is overwritten, not freed. The copy is exactly full, so its next
// new UUID reallocates: a copy of 5 grows to 69 slots.
NUK_ReturnStatus XeraConfigUuidList_Copy(MemPool* pool, XeraConfigUuidList* destination,
                                         const XeraConfigUuidList* source) {
  const uint32_t count = source->count;
  const XeraUuid* from = source->uuids;
  *destination = {};
  if (count == 0) {
    return NUK_OK;
  }
  void* uuids = pool == nullptr ? nullptr : pool->Allocate(size_t{count} * sizeof(XeraUuid));
  if (uuids == nullptr) {
    return NUK_NO_MEMORY;
  }
  std::memcpy(uuids, from, size_t{count} * sizeof(XeraUuid));
  *destination = {static_cast<XeraUuid*>(uuids), count, count};
  return NUK_OK;
}

bool XeraConfigUuidList_Contains(const XeraConfigUuidList* list, const XeraUuid& uuid) {
  return Find(list, uuid) != nullptr;
}

NUK_ReturnStatus XeraConfigUuidList_Remove(XeraConfigUuidList* list, const XeraUuid& uuid) {
  XeraUuid* found = Find(list, uuid);
  if (found == nullptr) {
    return NUK_NOT_FOUND;
  }
  // Later UUIDs move down one slot, which keeps their order; for the last UUID the range is empty
  // and only the count drops.
  std::copy(found + 1, list->end(), found);
  --list->count;
  return NUK_OK;
}

NUK_ReturnStatus XeraConfigUuidList_RemoveAll(XeraConfigUuidList* list, const XeraConfigUuidList* unwanted) {
  if (list == unwanted) {
    list->count = 0;  // Every UUID goes, and each removal but none would find its UUID.
    return NUK_OK;
  }
  NUK_ReturnStatus status = NUK_OK;
  for (const XeraUuid& uuid : *unwanted) {
    // A miss does not stop the loop, and each status replaces the one before.
    status = XeraConfigUuidList_Remove(list, uuid);
  }
  return status;
}

void XeraConfigUuidList_Free(MemPool* pool, XeraConfigUuidList* list) {
  if (list->uuids != nullptr) {
    pool->Free(list->uuids);
  }
  *list = {};
}
