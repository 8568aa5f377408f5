#pragma once

// Named, ranked locks. Acquire and release them with the standard guards, ask HeldByCaller for the
// holder, and let the pointer destroy them. Each creation passes a fault point of its own name, such
// as "pendra.Sync_CreateRWLock", and gives null on failure. The name must outlive the lock.

#include <atomic>
#include <memory>

#include "base/export.h"
#include "base/mutex.h"

using SyncExclLock = Platform::Mutex;
using SyncRWLock = Platform::SharedMutex;
using SyncCondVar = Platform::CondVar;

XERA_EXPORT std::unique_ptr<SyncExclLock> Sync_CreateExclLock(const char* name, Platform::LockRank rank);
XERA_EXPORT std::unique_ptr<SyncRWLock> Sync_CreateRWLock(const char* name, Platform::LockRank rank);
XERA_EXPORT std::unique_ptr<SyncCondVar> Sync_CreateCondVarExclLock(SyncExclLock* lock);

// The lock in `storage`, created once by the first caller and never destroyed. Null when it cannot
// be created; a later call then tries again.
XERA_EXPORT SyncExclLock* Sync_CreateSingletonExclLockInt(std::atomic<SyncExclLock*>* storage,
                                                          const char* name, Platform::LockRank rank);

// The caller holds `lock`. May wake spuriously.
inline void Sync_WaitCondVarExclLock(SyncExclLock* lock, SyncCondVar* condVar) { condVar->Wait(*lock); }
inline void Sync_SignalCondVar(SyncCondVar* condVar) { condVar->NotifyOne(); }
inline void Sync_BroadcastCondVar(SyncCondVar* condVar) { condVar->NotifyAll(); }
