/*
 * Exercises the poll functions against the process's single loop, which the tests share. Contexts
 * live on the test's stack, so each callback must have run or been removed before its test
 * returns. Where intervals matter, the clock is frozen and advanced by hand, and Poll_Flush then
 * waits for whatever has fallen due.
 */
#include "pendra/poll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/faults.h"
#include "testing/support.h"

namespace {

using Platform::Clock;
using std::chrono::microseconds;

constexpr int64_t kRefreshInterval = 5'000'000;

struct Runs {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  // Atomic, so that a test can read it without the mutex.
  std::atomic<int> count = 0;

  static void Record(void* context) { static_cast<Runs*>(context)->Add(0); }
  void Add(int tag) {
    const std::lock_guard lock(mutex);
    order.push_back(tag);
    threads.push_back(std::this_thread::get_id());
    ++count;
  }
};

struct Tagged {
  Runs* runs;
  int tag;
  static void Run(void* context) {
    auto* self = static_cast<Tagged*>(context);
    self->runs->Add(self->tag);
  }
};

TEST(Poll, OneShotCallbacksRunOnceInOrderOnTheLoopThread) {
  Runs runs;
  std::vector<Tagged> tags;
  for (int tag = 0; tag < 5; ++tag) {
    tags.push_back({&runs, tag});
  }
  // A separate loop, because push_back may move the elements and the callbacks keep pointers to
  // them.
  for (Tagged& tag : tags) {
    ASSERT_TRUE(Poll_Callback(PollClass::kMain, kPollNoFlags, Tagged::Run, &tag, PollEventType::kMainLoop));
  }
  Poll_Flush();
  EXPECT_EQ(runs.order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (const std::thread::id thread : runs.threads) {
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(thread, runs.threads.front());
  }
}

TEST(Poll, PeriodicCallbackRunsEveryIntervalUntilRemoved) {
  Clock::Freeze();
  Runs runs;
  ASSERT_TRUE(Poll_CB_RTime(Runs::Record, &runs, kRefreshInterval, true));
  Poll_Flush();
  EXPECT_EQ(runs.count, 0) << "the first run is one interval away";

  for (int expected = 1; expected <= 3; ++expected) {
    // With the clock frozen, a run starts exactly when it is due, so the next one is exactly one
    // interval later: 5 s, 10 s and 15 s after registration.
    ASSERT_TRUE(Testing::AdvanceWhenWaiting(microseconds(kRefreshInterval)));
    Poll_Flush();
    EXPECT_EQ(runs.count, expected);
  }

  EXPECT_FALSE(Poll_CB_RTimeRemove(Runs::Record, &runs, false)) << "it was registered as periodic";
  EXPECT_TRUE(Poll_CB_RTimeRemove(Runs::Record, &runs, true));
  EXPECT_FALSE(Poll_CB_RTimeRemove(Runs::Record, &runs, true));
  // Far enough for ten more runs if the timer were still registered.
  Clock::Advance(microseconds(10 * kRefreshInterval));
  Poll_Flush();
  EXPECT_EQ(runs.count, 3);
}

TEST(Poll, TimerThatIsNotPeriodicRunsOnce) {
  Clock::Freeze();
  Runs runs;
  ASSERT_TRUE(Poll_CB_RTime(Runs::Record, &runs, 100'000, false));
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(microseconds(100'000)));
  Poll_Flush();
  Clock::Advance(microseconds(kRefreshInterval));
  Poll_Flush();
  EXPECT_EQ(runs.count, 1);
  // A one-shot timer leaves the queue before its callback starts and is not put back.
  EXPECT_FALSE(Poll_CB_RTimeRemove(Runs::Record, &runs, false)) << "it is gone once it has run";
}

// After removal returns, the callback is neither running nor due, so its context may go away.
TEST(Poll, RemovalWaitsForARunInProgress) {
  struct Slow {
    std::atomic<bool> entered = false;
    std::atomic<bool> finished = false;
    static void Run(void* context) {
      auto* self = static_cast<Slow*>(context);
      self->entered = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      self->finished = true;
    }
  } slow;
  // With a delay of 0 the timer is due again at once, so it keeps running until it is removed.
  ASSERT_TRUE(Poll_CB_RTime(Slow::Run, &slow, 0, true));
  // Makes sure that a run has begun, so the removal below normally falls within its 50 ms sleep.
  ASSERT_TRUE(Testing::Eventually([&] { return slow.entered.load(); }));
  EXPECT_TRUE(Poll_CB_RTimeRemove(Slow::Run, &slow, true));
  // Would still be false if the removal had returned in the middle of the first run.
  EXPECT_TRUE(slow.finished);
}

TEST(Poll, ACallbackCanRemoveItself) {
  struct Self {
    std::promise<bool> removed;
    static void Run(void* context) {
      auto* self = static_cast<Self*>(context);
      // Gives true because the loop queues a periodic timer again before running it, and returns
      // without waiting because it is on the loop's thread.
      self->removed.set_value(Poll_CB_RTimeRemove(Run, self, true));
    }
  } self;
  ASSERT_TRUE(Poll_CB_RTime(Self::Run, &self, 0, true));
  EXPECT_TRUE(self.removed.get_future().get());
  // Also keeps `self` alive long enough: the promise is set while the callback is still running,
  // and this call, from another thread, waits for that run to end.
  EXPECT_FALSE(Poll_CB_RTimeRemove(Self::Run, &self, true));
}

TEST(Poll, RegistrationFailsAtItsFaultPoint) {
  Runs runs;
  // This text is only the beginning of "pendra.Poll_Callback", the point that the next call
  // passes.
  Platform::Faults::Fail("pendra.Poll_");
  EXPECT_FALSE(Poll_Callback(PollClass::kMain, kPollNoFlags, Runs::Record, &runs, PollEventType::kMainLoop));
  Platform::Faults::Fail("pendra.Poll_CB_RTime");
  EXPECT_FALSE(Poll_CB_RTime(Runs::Record, &runs, 0, true));
  // The fault point is passed before anything is queued, so a failed registration leaves nothing
  // to remove.
  EXPECT_FALSE(Poll_CB_RTimeRemove(Runs::Record, &runs, true));
  Poll_Flush();
  EXPECT_EQ(runs.count, 0);
}

}  // namespace
