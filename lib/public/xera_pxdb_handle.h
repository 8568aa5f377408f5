#pragma once

// Internal to the health library: the placement database's handle, for the parts of the database that
// follow the directory. Everyone else uses the operations of xera_pxdb_store.h.

#include <atomic>
#include <cstdint>
#include <memory>

#include "pendra/hash_map.h"
#include "pendra/sync.h"
#include "xera_list.h"
#include "xera_pxdb_store.h"

struct PxdbHandle {
  // Guarded by `lock`.
  HashMapPtr map;               // XeraUuid to PxdbObject*.
  uint32_t busy;                // Rescans and overflow recoveries under way.
  XeraListLinks subscriptions;  // The handle's subscription records.

  // Fixed at creation.
  uint8_t mode;  // kPxdbHandleOnDeliveringThread or kPxdbHandleOnPollLoop.
  PxdbAllGoneFn allGone;
  void* allGoneContext;
  PxdbNotifyFn notify;  // The subscribers' default callback.
  void* notifyContext;
  std::unique_ptr<SyncRWLock> lock;  // kPxdbLockName, kPxdbLockRank.

  // Changed without the lock.
  std::atomic<uint32_t> dedupGroups;
};

// The lock of a handle, which must not be null; for the standard guards.
SyncRWLock& Pxdb_Lock(PxdbHandle* handle);
