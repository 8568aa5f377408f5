#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "base/clock.h"
#include "base/export.h"

namespace Platform {

// A thread takes ranked locks in strictly rising order; debug builds stop the process when it does not,
// or when it takes a lock that it already holds.
using LockRank = uint32_t;
inline constexpr LockRank kUnranked = 0;

// A named, ranked, non-recursive read-write lock for the standard guards. The name must outlive it.
class XERA_EXPORT SharedMutex {
 public:
  explicit SharedMutex(const char* name = "unnamed", LockRank rank = kUnranked) : name_(name), rank_(rank) {}

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();
  // In either mode.
  bool HeldByCaller() const;
  bool HeldExclusivelyByCaller() const;

 private:
  std::shared_mutex mutex_;
  const char* name_;
  LockRank rank_;
};

// Its exclusive counterpart.
class XERA_EXPORT Mutex {
 public:
  constexpr explicit Mutex(const char* name = "unnamed", LockRank rank = kUnranked)
      : name_(name), rank_(rank) {}

  void lock();
  bool try_lock();
  void unlock();
  bool HeldByCaller() const;

 private:
  std::mutex mutex_;
  const char* name_;
  LockRank rank_;
};

// How many Mutex and SharedMutex locks the calling thread holds.
XERA_EXPORT size_t LocksHeldByCaller();

// Debug builds call `check` with the lock's name before a thread waits for a ranked lock.
XERA_EXPORT void SetRankedLockCheck(void (*check)(const char* name));

// A condition variable whose time-outs run on Clock. `Lock` is anything with lock() and unlock().
class XERA_EXPORT CondVar {
 public:
  void NotifyOne();
  void NotifyAll();

  // May wake spuriously. False once the deadline has passed.
  template <typename Lock>
  bool WaitUntil(Lock& lock, Clock::time_point deadline) {
    Block(deadline, &lock, [](void* held) { static_cast<Lock*>(held)->unlock(); });
    lock.lock();
    return Clock::now() < deadline;
  }
  template <typename Lock>
  void Wait(Lock& lock) {
    WaitUntil(lock, Clock::time_point::max());
  }

  // These wait for `ready`; the timed ones return its last result.
  template <typename Lock, typename Predicate>
  bool WaitUntil(Lock& lock, Clock::time_point deadline, Predicate ready) {
    while (!ready()) {
      if (!WaitUntil(lock, deadline)) {
        return ready();
      }
    }
    return true;
  }
  template <typename Lock, typename Predicate>
  bool WaitFor(Lock& lock, Clock::duration time, Predicate ready) {
    return WaitUntil(lock, Clock::now() + time, ready);
  }
  template <typename Lock, typename Predicate>
  void Wait(Lock& lock, Predicate ready) {
    WaitUntil(lock, Clock::time_point::max(), ready);
  }

 private:
  void Block(Clock::time_point deadline, void* lock, void (*unlock)(void*));

  std::mutex mutex_;
  std::condition_variable woken_;
};

// The exclusive lock for callers that must give up after a while. Its waits run on Clock, so a test can
// end them by advancing it; std::timed_mutex is not used because the thread sanitizer misreads it.
class XERA_EXPORT TimedMutex {
 public:
  explicit TimedMutex(const char* name = "unnamed", LockRank rank = kUnranked) : name_(name), rank_(rank) {}

  void lock();
  bool try_lock();
  // False, and nothing held, once the deadline has passed.
  bool try_lock_until(Clock::time_point deadline);
  bool try_lock_for(Clock::duration time) { return try_lock_until(Clock::now() + time); }
  void unlock();
  bool HeldByCaller() const;
  // By any thread; a snapshot.
  bool IsLocked() const;

 private:
  mutable std::mutex state_;
  CondVar freed_;
  bool locked_ = false;
  const char* name_;
  LockRank rank_;
};

}  // namespace Platform
