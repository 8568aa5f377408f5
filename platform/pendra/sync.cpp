#include "pendra/sync.h"

#include "base/faults.h"

namespace {

template <typename T, typename... Args>
std::unique_ptr<T> Create(const char* point, Args... args) {
  return Platform::Faults::Pass(point) == 0 ? std::make_unique<T>(args...) : nullptr;
}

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
  SyncExclLock* existing = storage->load();
  if (existing != nullptr) {
    return existing;
  }
  auto created = Create<SyncExclLock>("pendra.Sync_CreateSingletonExclLockInt", name, rank);
  return storage->compare_exchange_strong(existing, created.get()) ? created.release() : existing;
}
