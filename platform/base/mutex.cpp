#include "base/mutex.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace Platform {
namespace {

#ifdef NDEBUG
constexpr bool kCheckOrder = false;
#else
constexpr bool kCheckOrder = true;
#endif

struct Held {
  const void* lock;
  const char* name;
  LockRank rank;
  bool exclusive;
};

// A plain array, since locks are still taken after a thread's destructors have run.
thread_local std::array<Held, 32> heldLocks;
thread_local size_t heldCount;

std::atomic<void (*)(const char*)> rankedLockCheck;

std::span<Held> HeldLocks() { return {heldLocks.data(), heldCount}; }

[[noreturn]] void Misuse(const char* name, const char* problem, const char* other = "") {
  std::fprintf(stderr, "Lock %s %s%s\n", name, problem, other);
  std::abort();
}

Held* Find(const void* lock) {
  for (Held& held : HeldLocks()) {
    if (held.lock == lock) {
      return &held;
    }
  }
  return nullptr;
}

void CheckOrder(const void* lock, const char* name, LockRank rank) {
  if (!kCheckOrder) {
    return;
  }
  for (const Held& held : HeldLocks()) {
    if (held.lock == lock || (rank != kUnranked && held.rank >= rank)) {
      Misuse(name, "is taken out of order, after ", held.name);
    }
  }
  if (const auto check = rankedLockCheck.load(); check != nullptr && rank != kUnranked) {
    check(name);
  }
}

void Remember(const Held& held) {
  if (heldCount == heldLocks.size()) {
    Misuse(held.name, "is one too many for a thread");
  }
  heldLocks[heldCount++] = held;
}

void Forget(const void* lock, const char* name) {
  Held* held = Find(lock);
  if (held == nullptr) {
    Misuse(name, "is released by a thread that does not hold it");
  }
  *held = heldLocks[--heldCount];
}

}  // namespace

void SharedMutex::lock() {
  CheckOrder(this, name_, rank_);
  mutex_.lock();
  Remember({this, name_, rank_, true});
}

void SharedMutex::unlock() {
  Forget(this, name_);
  mutex_.unlock();
}

void SharedMutex::lock_shared() {
  CheckOrder(this, name_, rank_);
  mutex_.lock_shared();
  Remember({this, name_, rank_, false});
}

void SharedMutex::unlock_shared() {
  Forget(this, name_);
  mutex_.unlock_shared();
}

bool SharedMutex::HeldByCaller() const { return Find(this) != nullptr; }

bool SharedMutex::HeldExclusivelyByCaller() const {
  const Held* held = Find(this);
  return held != nullptr && held->exclusive;
}

void Mutex::lock() {
  CheckOrder(this, name_, rank_);
  mutex_.lock();
  Remember({this, name_, rank_, true});
}

bool Mutex::try_lock() {
  // A try cannot deadlock, so only a lock that the thread already holds is a misuse.
  if (kCheckOrder && Find(this) != nullptr) {
    Misuse(name_, "is tried again by the thread that holds it");
  }
  if (!mutex_.try_lock()) {
    return false;
  }
  Remember({this, name_, rank_, true});
  return true;
}

void Mutex::unlock() {
  Forget(this, name_);
  mutex_.unlock();
}

bool Mutex::HeldByCaller() const { return Find(this) != nullptr; }

void TimedMutex::lock() { try_lock_until(Clock::time_point::max()); }

bool TimedMutex::try_lock() {
  const std::lock_guard guard(state_);
  if (locked_) {
    return false;
  }
  locked_ = true;
  Remember({this, name_, rank_, true});
  return true;
}

bool TimedMutex::try_lock_until(Clock::time_point deadline) {
  CheckOrder(this, name_, rank_);
  std::unique_lock guard(state_);
  if (!freed_.WaitUntil(guard, deadline, [this] { return !locked_; })) {
    return false;
  }
  locked_ = true;
  Remember({this, name_, rank_, true});
  return true;
}

void TimedMutex::unlock() {
  Forget(this, name_);
  {
    const std::lock_guard guard(state_);
    locked_ = false;
  }
  freed_.NotifyOne();
}

bool TimedMutex::HeldByCaller() const { return Find(this) != nullptr; }

bool TimedMutex::IsLocked() const {
  const std::lock_guard guard(state_);
  return locked_;
}

size_t LocksHeldByCaller() { return heldCount; }

void SetRankedLockCheck(void (*check)(const char* name)) { rankedLockCheck = check; }

}  // namespace Platform
