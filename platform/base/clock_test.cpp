#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/mutex.h"
#include "testing/support.h"

namespace {

using Platform::Clock;
using std::chrono::hours;
using std::chrono::seconds;

TEST(Clock, FrozenTimeMovesOnlyByAdvance) {
  Clock::Freeze();
  const Clock::time_point start = Clock::now();
  const auto wallStart = Clock::WallTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(Clock::now(), start);

  Clock::Advance(seconds(90));
  EXPECT_EQ(Clock::now() - start, seconds(90));
  // The wall clock follows the system's, which may drift from the monotonic one by a little.
  EXPECT_NEAR(std::chrono::duration<double>(Clock::WallTime() - wallStart).count(), 90, 0.5);

  Clock::Resume();
  EXPECT_GE(Clock::now() - start, seconds(90)) << "resuming must not move time back";
}

TEST(Clock, AdvanceOnARunningClockMovesItForward) {
  const Clock::time_point start = Clock::now();
  Clock::Advance(hours(2));
  EXPECT_GE(Clock::now() - start, hours(2));
  EXPECT_LT(Clock::now() - start, hours(2) + seconds(60));
}

// A sleep ends once the clock has passed its end, and not before; PendingWaits shows what is left of it.
TEST(Clock, SleepEndsWhenTimeIsAdvancedPastIt) {
  for (const bool frozen : {true, false}) {
    SCOPED_TRACE(frozen ? "frozen" : "running");
    if (frozen) {
      Clock::Freeze();
    }
    std::atomic<bool> woke = false;
    std::thread sleeper([&] {
      Clock::SleepFor(seconds(240));
      woke = true;
    });

    ASSERT_TRUE(Testing::Eventually([] { return !Clock::PendingWaits().empty(); }));
    Clock::Advance(seconds(200));
    ASSERT_TRUE(Testing::Eventually([] {
      const auto waits = Clock::PendingWaits();
      return waits.size() == 1 && waits[0] <= seconds(40);
    }));
    EXPECT_FALSE(woke);

    Clock::Advance(seconds(40));
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_TRUE(Clock::PendingWaits().empty());
    Clock::Resume();
  }
}

TEST(Clock, TimedWaitReportsItsOutcome) {
  Clock::Freeze();
  Platform::CondVar condVar;
  std::mutex mutex;
  bool ready = false;

  std::thread signaller([&] {
    ASSERT_TRUE(Testing::Eventually([] { return !Clock::PendingWaits().empty(); }));
    const std::lock_guard lock(mutex);
    ready = true;
    condVar.NotifyAll();
  });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(condVar.WaitFor(lock, seconds(1800), [&] { return ready; }));
  lock.unlock();
  signaller.join();

  lock.lock();
  ready = false;
  std::thread advancer([] { ASSERT_TRUE(Testing::AdvanceWhenWaiting(seconds(1800))); });
  EXPECT_FALSE(condVar.WaitFor(lock, seconds(1800), [&] { return ready; }));
  lock.unlock();
  advancer.join();
}

TEST(Clock, WaitWithAPastDeadlineReturnsAtOnce) {
  Clock::Freeze();
  Platform::CondVar condVar;
  std::mutex mutex;
  std::unique_lock lock(mutex);
  EXPECT_FALSE(condVar.WaitUntil(lock, Clock::now() - seconds(1), [] { return false; }));
  Clock::SleepFor(seconds(-5));
  Clock::SleepFor(seconds(0));
}

}  // namespace
