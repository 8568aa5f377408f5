#pragma once

// A directory client context: the device, the mapped arena, the handles and the records of everything
// asked of the directory. The members are grouped by the lock that guards them; the status lock comes
// before the main lock whenever both are held.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "arena.h"
#include "handles.h"
#include "pendra/sync.h"
#include "records.h"
#include "status/return_status.h"
#include "tessr_lib.h"

// The source that the client's fatal assertions name.
inline constexpr const char* kTessrSource = "lib/xera/tessr/tessr_lib";

inline constexpr Platform::LockRank kTessrMainLockRank = 0xFF000000;
inline constexpr Platform::LockRank kTessrStatusLockRank = 0xFEFFFFFF;

struct TESSRContext {
  explicit TESSRContext(bool isStatic);
  TESSRContext(const TESSRContext&) = delete;

  // Creates the locks and the condition variable; false when one cannot be made.
  bool CreateLocks();
  // Clears what a first initialisation starts from.
  void Reset();

  const bool isStatic;

  std::unique_ptr<SyncExclLock> statusLock;  // "tessrStatus"
  std::unique_ptr<SyncExclLock> mainLock;    // "tessr"
  // On the main lock: the poll thread has started, a de-initialisation ended, the arena readers are gone,
  // a callback finished.
  std::unique_ptr<SyncCondVar> changed;

  // Guarded by the main lock.
  uint64_t handleCount = 0;  // 0: not initialised
  bool deinitialising = false;
  int device = -1;
  std::thread pollThread;
  bool pollThreadStarted = false;
  uint64_t arenaReaders = 0;
  TessrArena arena;  // attached while the status has kTessrStatusArenaMapped
  XeraUuid selfUuid{};
  XeraListLinks subscriptions;
  XeraListLinks pending;
  XeraListLinks finds;
  XeraListLinks configChanges;
  XeraListLinks waiters;
  TessrHandleTable handles;
  std::thread::id eventThread;  // the thread inside event processing, if any

  // Read without the lock.
  std::atomic<bool> pollThreadRunning{false};
  std::atomic<uint32_t> inFlight{0};
  // Changed under both locks, so that either suffices to read it steadily.
  std::atomic<uint32_t> status{0};

  // Guarded by the status lock.
  XeraListLinks statusCallbacks;
};

// The process-wide context, made when the library is loaded.
TESSRContext* TessrProcessContext();

// The common guard: while it lives the operation counts as in flight and the context cannot shut down
// under it. Status() is NUK_NOT_INITIALIZED on a context without handles.
class TessrOperation {
 public:
  explicit TessrOperation(TESSRContext* context);
  TessrOperation(const TessrOperation&) = delete;
  ~TessrOperation();

  NUK_ReturnStatus Status() const { return status_; }
  TESSRContext* Context() const { return context_; }
  int Device() const { return device_; }

 protected:
  // For reads, which take the arena guard in the same turn of the lock.
  TessrOperation(TESSRContext* context, bool readsArena);

 private:
  TESSRContext* context_;
  NUK_ReturnStatus status_ = NUK_NOT_INITIALIZED;
  int device_ = -1;
  bool readsArena_ = false;
};

// The common guard and the arena guard: the arena stays mapped while it lives. NUK_SHUTTING_DOWN while
// the arena is not mapped.
class TessrArenaRead : public TessrOperation {
 public:
  explicit TessrArenaRead(TESSRContext* context) : TessrOperation(context, true) {}

  const TessrArena& Arena() const { return Context()->arena; }
  const XeraUuid& SelfUuid() const { return Context()->selfUuid; }
};
