#include "pendra/sync.h"

#include <mutex>
#include <new>

#include "base/faults.h"

namespace {

template <typename T, typename... Args>
std::unique_ptr<T> Create(const char* point, Args... args) {
  if (Platform::Faults::Pass(point) != 0) {
    return nullptr;
  }
  return std::unique_ptr<T>(new (std::nothrow) T(args...));
}

// Serialises the first creation of every singleton, so that each is made exactly once.
std::mutex singletonCreation;

}  // namespace

std::unique_ptr<SyncExclLock> Sync_CreateExclLock(const char* name, Platform::LockRank rank) {
  return Create<SyncExclLock>("pendra.Sync_CreateExclLock", name, rank);
}

std::unique_ptr<SyncRWLock> Sync_CreateRWLock(const char* name, Platform::LockRank rank) {
  return Create<SyncRWLock>("pendra.Sync_CreateRWLock", name, rank);
}

std::unique_ptr<SyncCondVar> Sync_CreateCondVarExclLock(SyncExclLock* /*lock*/) {
  return Create<SyncCondVar>("pendra.Sync_CreateCondVarExclLock");
}

SyncExclLock* Sync_CreateSingletonExclLockInt(std::atomic<SyncExclLock*>* storage, const char* name,
                                              Platform::LockRank rank) {
  if (SyncExclLock* existing = storage->load(std::memory_order_acquire)) {
    return existing;
  }
  const std::lock_guard lock(singletonCreation);
  if (SyncExclLock* existing = storage->load(std::memory_order_acquire)) {
    return existing;
  }
  SyncExclLock* created =
      Create<SyncExclLock>("pendra.Sync_CreateSingletonExclLockInt", name, rank).release();
  storage->store(created, std::memory_order_release);
  return created;
}
