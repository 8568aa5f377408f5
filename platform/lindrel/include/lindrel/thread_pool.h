#pragma once

#include <cstddef>
#include <cstdint>

#include "base/clock.h"
#include "lindrel/functor.h"
#include "lindrel/ref.h"

// The application's thread pool: work items that run as soon as a thread is free, and one-shot timers.
//
// Threads are started as work arrives and none is idle, up to a number of running threads. A thread
// inside `Enter` and `Leave` (a long, blocking call) does not count, so blocking work never starves the
// rest. Work runs with an empty log context. An exception that leaves a work item is logged and the
// thread goes on, unless the pool was made not to catch it. Thread-safe.
namespace Lindrel::System {

namespace Detail {
class PoolCore;
}

// A timer. The pool holds it until it has run or been cancelled.
class XERA_EXPORT ScheduledItem : public ObjectImpl {
 public:
  // True when the body had not begun and now never will. Never waits: a body that is running goes on
  // (it may be the caller).
  bool Cancel();
  bool IsCancelled() const;

  ~ScheduledItem() override;

 private:
  friend class Detail::PoolCore;
  enum class State { kWaiting, kQueued, kRunning, kDone, kCancelled };

  ScheduledItem(Detail::PoolCore* pool, Functor<void(ScheduledItem*)> body);

  Ref<Detail::PoolCore> pool_;
  Platform::Clock::time_point deadline_;
  // Guarded by the pool's lock.
  State state_ = State::kWaiting;
  Functor<void(ScheduledItem*)> body_;
};

class XERA_EXPORT ThreadPool : public ObjectImpl {
 public:
  static constexpr size_t kDefaultMaxRunningThreads = 16;

  struct Settings {
    bool catchWorkItemExceptions = true;
    size_t maxRunningThreads = kDefaultMaxRunningThreads;  // at least 1
  };

  explicit ThreadPool(Settings settings);
  // Shuts the pool down.
  ~ThreadPool() override;

  // Throws `InvalidStateException` after `Shutdown`, or the failure to start the only thread.
  void QueueWorkItem(Functor<void()> work);

  // Runs `work` once, `delayMicroseconds` from now on the shared clock (at once for 0 or less), and
  // puts its handle into `item`. The same failures as `QueueWorkItem`; nothing is scheduled then.
  void ScheduleWorkItem(Functor<void(ScheduledItem*)> work, int64_t delayMicroseconds,
                        Ref<ScheduledItem>& item);

  // Bracket a call that may block for long. On a thread of this pool, its place is given to another
  // thread while work waits; on any other thread they change nothing. They nest; `Leave` without
  // `Enter` is ignored.
  void Enter();
  void Leave();

  // Stops taking work, drops the timers that have not fired, lets the work items already queued run,
  // wakes every thread and joins it. Throws `InvalidStateException` on a thread of the pool itself.
  // Idempotent.
  void Shutdown();

  // For diagnostics and tests.
  size_t GetThreadCount() const;

 private:
  Ref<Detail::PoolCore> core_;
};

// Enters the pool for the life of the scope.
class [[nodiscard]] BlockingCall {
 public:
  explicit BlockingCall(ThreadPool& pool) : pool_(pool) { pool_.Enter(); }
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;
  ~BlockingCall() { pool_.Leave(); }

 private:
  ThreadPool& pool_;
};

}  // namespace Lindrel::System
