// The operations on single objects of a store.

#include <mutex>
#include <shared_mutex>

#include "pendra/log.h"
#include "require.h"
#include "xera_pxdb_handle.h"

namespace {

PxdbObject* Stored(PxdbHandle* handle, const XeraUuid* uuid) {
  auto* slot = static_cast<PxdbObject**>(HashMap_Get(handle->map.get(), uuid));
  return slot != nullptr ? *slot : nullptr;
}

// Readers marshal stored trees under the read lock; settled, a tree gives them nothing to write.
void SettleForStore(PxdbObject* object) {
  if (object->header.type == PxdbObjectComposite && object->info.composite != nullptr) {
    Pxdb_SettleTree(object->info.composite->config);
  }
}

}  // namespace

NUK_ReturnStatus Pxdb_RetrieveEntry(PxdbHandle* handle, const XeraUuid* uuid, PxdbObject** result) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(uuid != nullptr, "uuid != NULL");
  PXDB_REQUIRE(result != nullptr, "result != NULL");
  const std::shared_lock reading(*handle->lock);
  return Pxdb_RetrieveEntryNoLock(handle, uuid, result);
}

NUK_ReturnStatus Pxdb_RetrieveEntryNoLock(PxdbHandle* handle, const XeraUuid* uuid, PxdbObject** result) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(uuid != nullptr, "uuid != NULL");
  PXDB_REQUIRE(result != nullptr, "result != NULL");
  *result = nullptr;
  const PxdbObject* object = Stored(handle, uuid);
  if (object == nullptr) {
    return NUK_NOT_FOUND;
  }
  return Pxdb_ClonePxdbObject(object, result);
}

NUK_ReturnStatus Pxdb_RetrieveEntryReadOnly(PxdbHandle* handle, const XeraUuid* uuid,
                                            const PxdbObject** result) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(uuid != nullptr, "uuid != NULL");
  PXDB_REQUIRE(result != nullptr, "result != NULL");
  *result = Stored(handle, uuid);
  return *result != nullptr ? NUK_OK : NUK_NOT_FOUND;
}

NUK_ReturnStatus Pxdb_TestAndSetEntry(PxdbHandle* handle, const XeraUuid* uuid, PxdbTestAndSetFn function,
                                      void* argument) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(uuid != nullptr, "uuid != NULL");
  const std::shared_lock reading(*handle->lock);
  PxdbObject* object = Stored(handle, uuid);
  if (object == nullptr) {
    return NUK_NOT_FOUND;
  }
  function(argument, object);
  return NUK_OK;
}

NUK_ReturnStatus Pxdb_AddEntry(PxdbHandle* handle, PxdbObject* object) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(object != nullptr, "object != NULL");
  const std::lock_guard writing(*handle->lock);
  return Pxdb_AddEntryNoLock(handle, object);
}

// The map keeps the new pointer over the old one, which nobody else holds, so it is freed here.
NUK_ReturnStatus Pxdb_AddEntryNoLock(PxdbHandle* handle, PxdbObject* object) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(object != nullptr, "object != NULL");
  PxdbObject* replaced = Stored(handle, &object->header.uuid);
  SettleForStore(object);
  if (!HashMap_Put(handle->map.get(), &object->header.uuid, &object)) {
    return NUK_NO_MEMORY;
  }
  if (replaced != object) {
    Pxdb_FreePxdbObject(replaced);
  }
  return NUK_OK;
}

NUK_ReturnStatus Pxdb_DeleteEntry(PxdbHandle* handle, const XeraUuid* uuid) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(uuid != nullptr, "uuid != NULL");
  const std::lock_guard writing(*handle->lock);
  return Pxdb_DeleteEntryNoLock(handle, uuid);
}

NUK_ReturnStatus Pxdb_DeleteEntryNoLock(PxdbHandle* handle, const XeraUuid* uuid) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(uuid != nullptr, "uuid != NULL");
  PxdbObject* object = Stored(handle, uuid);
  if (object == nullptr) {
    return NUK_NOT_FOUND;
  }
  HashMap_Remove(handle->map.get(), uuid);
  Pxdb_FreePxdbObject(object);
  return NUK_OK;
}

// One hold of the write lock for the removal and the addition, so that no reader finds the object gone
// while it is being replaced, and no other writer's object slips in between.
NUK_ReturnStatus Pxdb_UpdateEntry(PxdbHandle* handle, PxdbObject* object) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(object != nullptr, "object != NULL");
  const std::lock_guard writing(*handle->lock);
  return Pxdb_UpdateEntryNoLock(handle, object);
}

NUK_ReturnStatus Pxdb_UpdateEntryNoLock(PxdbHandle* handle, PxdbObject* object) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(object != nullptr, "object != NULL");
  if (Stored(handle, &object->header.uuid) == nullptr) {
    return NUK_NOT_FOUND;
  }
  return Pxdb_AddEntryNoLock(handle, object);
}

// The directory is read without the lock, on a copy that then replaces the stored object.
NUK_ReturnStatus Pxdb_RefreshEntry(PxdbHandle* handle, const XeraUuid* uuid) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(uuid != nullptr, "uuid != NULL");
  PxdbObject* copy = nullptr;
  NUK_ReturnStatus status = Pxdb_RetrieveEntry(handle, uuid, &copy);
  if (status == NUK_OK) {
    status = Pxdb_RefreshPxdbObject(copy);
  }
  if (status == NUK_OK) {
    status = Pxdb_UpdateEntry(handle, copy);
  }
  if (status != NUK_OK) {
    Pxdb_FreePxdbObject(copy);
  }
  return status;
}

uint32_t Pxdb_CountEntries(PxdbHandle* handle) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  const std::shared_lock reading(*handle->lock);
  return static_cast<uint32_t>(HashMap_Count(handle->map.get()));
}

void Pxdb_ForEachEntry(PxdbHandle* handle, PxdbForEachFn callback, void* context) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  const std::shared_lock reading(*handle->lock);
  Pxdb_ForEachEntryNoLock(handle, callback, context);
}

void Pxdb_ForEachEntryNoLock(PxdbHandle* handle, PxdbForEachFn callback, void* context) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  HashMap_Iterate(handle->map.get(), [callback, context](const void* key, void* value) {
    callback(static_cast<const XeraUuid*>(key), static_cast<PxdbObject**>(value), context);
  });
}
