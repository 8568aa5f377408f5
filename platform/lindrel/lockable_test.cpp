/*
 * Exercises the mutex and the read-write lock with real threads: timed waits that end by clock or
 * by unlock, shared against exclusive access, and the rising order of ranks. Timed waits run on a
 * frozen clock that the test moves itself, so 240 s cost no real time.
 */
#include "lindrel/lockable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "lindrel/system_factory.h"
#include "testing/support.h"

namespace Lindrel::System {
namespace {

using namespace std::chrono_literals;

class Guarded : public LockableObjectImpl {
 public:
  Guarded() : LockableObjectImpl("guarded", 20) {}
};

TEST(LockableTest, TimedLockGivesUpWhenTheClockPassesItsTime) {
  Platform::Clock::Freeze();
  const auto object = MakeRef<Guarded>();
  object->Lock();
  EXPECT_TRUE(object->IsLocked());

  std::atomic<int> outcome = -1;
  std::thread waiter([&] { outcome = object->TryLockFor(240s) ? 1 : 0; });
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(240s));
  waiter.join();
  EXPECT_EQ(outcome, 0);

  std::thread taker([&] {
    outcome = object->TryLockFor(240s) ? 1 : 0;
    EXPECT_TRUE(object->IsLocked());
    object->Unlock();
  });
  // Unlocking only once the wait is pending makes the taker get the mutex by being woken, not by
  // finding it free.
  ASSERT_TRUE(Testing::Eventually([] { return !Platform::Clock::PendingWaits().empty(); }));
  object->Unlock();
  // The taker may own the mutex by now, so this holds only if `IsLocked` answers for the calling
  // thread.
  EXPECT_FALSE(object->IsLocked());
  taker.join();
  EXPECT_EQ(outcome, 1);
}

TEST(LockableTest, ReadersShareAndAWriterExcludes) {
  const Ref<RWLock> lock = SystemFactory::GetInstance().CreateRWLock("cache", 10);
  lock->LockRead();
  std::atomic<bool> readerIn = false;
  std::thread reader([&] {
    const std::shared_lock shared(*lock);
    readerIn = true;
  });
  // Joining while this thread still holds its read lock is the proof of sharing; an exclusive lock
  // would hang here.
  reader.join();
  EXPECT_TRUE(readerIn);
  EXPECT_TRUE(lock->IsLocked());
  EXPECT_FALSE(lock->IsWriteLocked());

  std::atomic<bool> writerIn = false;
  std::thread writer([&] {
    const std::lock_guard exclusive(*lock);
    writerIn = true;
  });
  // Gives the writer time to reach the lock. A late start cannot make the next check fail.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(writerIn);
  lock->UnlockRead();
  writer.join();
  EXPECT_TRUE(writerIn);
}

TEST(LockableDeathTest, LocksAreTakenInRisingRank) {
#ifdef NDEBUG
  GTEST_SKIP() << "lock ranks are checked in debug and sanitizer builds";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto outer = MakeRef<Guarded>();  // rank 20
  const Ref<Mutex> inner = SystemFactory::GetInstance().CreateMutex("cache", 10);
  {
    const std::lock_guard first(*inner);
    const std::lock_guard second(*outer);
  }
  EXPECT_DEATH(
      {
        const std::lock_guard first(*outer);
        const std::lock_guard second(*inner);
      },
      "Lock cache is taken out of order, after guarded");
  // The same lock again means 20 after 20, which is not rising either, so even a timed attempt
  // must die instead of waiting.
  EXPECT_DEATH(
      {
        const std::lock_guard first(*outer);
        outer->TryLockFor(1s);
      },
      "Lock guarded is taken out of order");
}

}  // namespace
}  // namespace Lindrel::System
