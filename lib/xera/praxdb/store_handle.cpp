// Creating and destroying a store, and the counters that live on its handle.

#include <mutex>
#include <new>

#include "pendra/log.h"
#include "require.h"
#include "xera_pxdb_handle.h"

namespace {

void FreeEveryObject(HashMap* map) {
  HashMap_Iterate(map, [map](const void* key, void* value) {
    PxdbObject* object = *static_cast<PxdbObject**>(value);
    HashMap_Remove(map, key);
    Pxdb_FreePxdbObject(object);
  });
}

}  // namespace

SyncRWLock& Pxdb_Lock(PxdbHandle* handle) { return *handle->lock; }

NUK_ReturnStatus Pxdb_Create(PxdbHandle** handle, uint8_t mode, PxdbAllGoneFn allGone, void* allGoneContext,
                             PxdbNotifyFn notify, void* notifyContext) {
  PXDB_REQUIRE_NOT_NULL(handle);
  *handle = nullptr;
  std::unique_ptr<PxdbHandle> created(new (std::nothrow) PxdbHandle{});
  if (created == nullptr) {
    return NUK_NO_MEMORY;
  }
  created->map.reset(HashMap_AllocMap(kPxdbMapEntries, sizeof(XeraUuid), sizeof(PxdbObject*)));
  if (created->map == nullptr) {
    return NUK_NO_MEMORY;
  }
  created->lock = Sync_CreateRWLock(kPxdbLockName, kPxdbLockRank);
  if (created->lock == nullptr) {
    Log("Cannot create pxdb lock for the PRAX database: %s\n", NUK_ReturnStatusToString(NUK_FAILURE));
    return NUK_FAILURE;
  }
  created->subscriptions.Init();
  created->mode = mode;
  created->allGone = allGone;
  created->allGoneContext = allGoneContext;
  created->notify = notify;
  created->notifyContext = notifyContext;
  *handle = created.release();
  return NUK_OK;
}

// The lock outlives the handle, so that whoever waits for it finds the store already gone.
void Pxdb_Destroy(PxdbHandle* handle) {
  if (handle == nullptr) {
    return;
  }
  std::unique_ptr<SyncRWLock> lock = std::move(handle->lock);
  const std::lock_guard writing(*lock);
  FreeEveryObject(handle->map.get());
  delete handle;
}

bool Pxdb_IsDedupEnabled(PxdbHandle* handle) {
  PXDB_REQUIRE_NOT_NULL(handle);
  return handle->dedupGroups.load(std::memory_order_relaxed) != 0;
}

void Pxdb_IncrementDedupDgCount(PxdbHandle* handle) {
  PXDB_REQUIRE_NOT_NULL(handle);
  handle->dedupGroups.fetch_add(1, std::memory_order_relaxed);
}

void Pxdb_DecrementDedupDgCount(PxdbHandle* handle) {
  PXDB_REQUIRE_NOT_NULL(handle);
  uint32_t groups = handle->dedupGroups.load(std::memory_order_relaxed);
  while (groups != 0 &&
         !handle->dedupGroups.compare_exchange_weak(groups, groups - 1, std::memory_order_relaxed)) {
  }
}
