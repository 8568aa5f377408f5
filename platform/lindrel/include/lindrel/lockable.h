#pragma once

#include <chrono>

#include "base/mutex.h"
#include "lindrel/ref.h"

// The runtime's locks and the bases of classes that guard their state with one. Locks carry a name and a
// rank: a thread takes ranked locks in rising order, which debug and sanitizer builds check by stopping
// the process. None is recursive.
namespace Lindrel::System {

using Platform::kUnranked;
using Platform::LockRank;

// An exclusive lock that can also be awaited for a while; the time runs on the shared clock.
class XERA_EXPORT Mutex : public ObjectImpl {
 public:
  explicit Mutex(const char* name = "mutex", LockRank rank = kUnranked) : mutex_(name, rank) {}

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  bool TryLock() { return mutex_.try_lock(); }
  // False, and nothing held, when the lock stays taken for `time`.
  bool TryLockFor(std::chrono::microseconds time) { return mutex_.try_lock_for(time); }
  // Whether the calling thread holds it.
  bool IsLocked() const { return mutex_.HeldByCaller(); }

  // For the standard guards.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

 private:
  Platform::TimedMutex mutex_;
};

// Many readers or one writer.
class XERA_EXPORT RWLock : public ObjectImpl {
 public:
  explicit RWLock(const char* name = "rwlock", LockRank rank = kUnranked) : mutex_(name, rank) {}

  void LockRead() { mutex_.lock_shared(); }
  void UnlockRead() { mutex_.unlock_shared(); }
  void LockWrite() { mutex_.lock(); }
  void UnlockWrite() { mutex_.unlock(); }
  // In either mode, by the calling thread.
  bool IsLocked() const { return mutex_.HeldByCaller(); }
  bool IsWriteLocked() const { return mutex_.HeldExclusivelyByCaller(); }

  // For the standard guards.
  void lock() { LockWrite(); }
  void unlock() { UnlockWrite(); }
  void lock_shared() { LockRead(); }
  void unlock_shared() { UnlockRead(); }

 private:
  Platform::SharedMutex mutex_;
};

// A counted object with one object lock. A method whose name ends in "Locked" expects it held.
class XERA_EXPORT LockableObject : public virtual Object {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Whether the calling thread holds the object lock.
  virtual bool IsLocked() const = 0;

  // For the standard guards.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
};

// Holds the object lock, made with the object by the system factory.
class XERA_EXPORT LockableObjectImpl : public virtual LockableObject, public ObjectImpl {
 public:
  explicit LockableObjectImpl(const char* lockName = "object", LockRank rank = kUnranked);

  void Lock() override { mutex_->Lock(); }
  void Unlock() override { mutex_->Unlock(); }
  bool IsLocked() const override { return mutex_->IsLocked(); }
  bool TryLockFor(std::chrono::microseconds time) { return mutex_->TryLockFor(time); }

 private:
  Ref<Mutex> mutex_;
};

// A counted object with a read-write lock, made with the object by the system factory.
class XERA_EXPORT RWLockableObjectImpl : public ObjectImpl {
 public:
  explicit RWLockableObjectImpl(const char* lockName = "object", LockRank rank = kUnranked);

  RWLock& GetLock() const { return *lock_; }
  void LockRead() const { lock_->LockRead(); }
  void UnlockRead() const { lock_->UnlockRead(); }
  void LockWrite() const { lock_->LockWrite(); }
  void UnlockWrite() const { lock_->UnlockWrite(); }

 private:
  Ref<RWLock> lock_;
};

// The same, for classes whose users wait under the write lock for a change that another thread
// announces.
class XERA_EXPORT RWLockableNotifiedObjectImpl : public RWLockableObjectImpl {
 public:
  using RWLockableObjectImpl::RWLockableObjectImpl;

  // With the write lock held: gives it up until `NotifyAll` or the deadline, then takes it back.
  // False once the deadline has passed.
  bool WaitUntil(Platform::Clock::time_point deadline) const {
    return changed_.WaitUntil(GetLock(), deadline);
  }
  void NotifyAll() const { changed_.NotifyAll(); }

 private:
  mutable Platform::CondVar changed_;
};

}  // namespace Lindrel::System
