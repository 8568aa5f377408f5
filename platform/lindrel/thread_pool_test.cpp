#include "lindrel/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/clock.h"
#include "base/faults.h"
#include "lindrel/exception.h"
#include "lindrel/log_context.h"
#include "testing/support.h"

namespace Lindrel::System {
namespace {

using namespace std::chrono_literals;
using Platform::Clock;

constexpr int64_t kThirtySeconds = 30'000'000;

// A gate that work items wait at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

class ThreadPoolTest : public testing::Test {
 protected:
  Gate release_;  // outlives the pool's threads
  ThreadPool pool_{ThreadPool::Settings{}};
};

TEST_F(ThreadPoolTest, TimersFireWhenTheClockReachesThem) {
  Clock::Freeze();
  std::atomic<int> fired = 0;
  Ref<ScheduledItem> first;
  Ref<ScheduledItem> second;
  Ref<ScheduledItem> later;
  pool_.ScheduleWorkItem([&](ScheduledItem*) { ++fired; }, kThirtySeconds, first);
  pool_.ScheduleWorkItem([&](ScheduledItem*) { ++fired; }, kThirtySeconds, second);
  pool_.ScheduleWorkItem([&](ScheduledItem*) { fired += 100; }, 2 * kThirtySeconds, later);
  second.Reset();  // a timer whose handle is dropped still runs

  ASSERT_TRUE(Testing::AdvanceWhenWaiting(30s));
  ASSERT_TRUE(Testing::Eventually([&] { return fired == 2; }));
  EXPECT_FALSE(first->Cancel());  // it has run
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(30s));
  ASSERT_TRUE(Testing::Eventually([&] { return fired == 102; }));
}

TEST_F(ThreadPoolTest, CancelledTimerNeverRunsAndReleasesItsWork) {
  Clock::Freeze();
  std::atomic<bool> ran = false;
  const auto captured = MakeRef<ObjectImpl>();
  Ref<ScheduledItem> item;
  pool_.ScheduleWorkItem([&ran, captured](ScheduledItem*) { ran = true; }, kThirtySeconds, item);
  ASSERT_EQ(captured->GetRefCount(), 2);

  EXPECT_TRUE(item->Cancel());
  EXPECT_TRUE(item->IsCancelled());
  EXPECT_FALSE(item->Cancel());
  EXPECT_EQ(captured->GetRefCount(), 1);
  Clock::Advance(1h);
  pool_.Shutdown();
  EXPECT_FALSE(ran);
}

TEST_F(ThreadPoolTest, CancelDoesNotWaitForARunningBody) {
  std::atomic<bool> started = false;
  Ref<ScheduledItem> item;
  pool_.ScheduleWorkItem(
      [&](ScheduledItem* self) {
        started = true;
        EXPECT_FALSE(self->Cancel());  // from inside its own body too
        release_.Wait();
      },
      0, item);
  ASSERT_TRUE(Testing::Eventually([&] { return started.load(); }));

  EXPECT_FALSE(item->Cancel());
  EXPECT_FALSE(item->IsCancelled());
  release_.Open();
}

TEST_F(ThreadPoolTest, BlockingWorkMakesThePoolGrowPastItsRunningLimit) {
  constexpr size_t kLimit = 2;
  constexpr int kBlocked = 5;
  Gate release;
  ThreadPool pool(ThreadPool::Settings{.maxRunningThreads = kLimit});
  std::atomic<int> blocked = 0;
  for (int i = 0; i < kBlocked; ++i) {
    pool.QueueWorkItem([&] {
      const BlockingCall call(pool);
      ++blocked;
      release.Wait();
    });
  }
  std::atomic<bool> ranBeside = false;
  pool.QueueWorkItem([&] { ranBeside = true; });

  EXPECT_TRUE(Testing::Eventually([&] { return blocked == kBlocked && ranBeside; }));
  EXPECT_GT(pool.GetThreadCount(), kLimit);
  release.Open();
}

TEST_F(ThreadPoolTest, BusyThreadsDoNotHoldUpNewWork) {
  std::atomic<int> waiting = 0;
  for (int i = 0; i < 3; ++i) {
    pool_.QueueWorkItem([&] {
      ++waiting;
      release_.Wait();
    });
  }
  std::atomic<bool> ran = false;
  pool_.QueueWorkItem([&] { ran = true; });
  EXPECT_TRUE(Testing::Eventually([&] { return waiting == 3 && ran; }));
  release_.Open();
}

TEST_F(ThreadPoolTest, ExceptionOfAWorkItemIsLoggedAndLaterWorkRuns) {
  Testing::LogCapture log;
  std::atomic<bool> ran = false;
  pool_.QueueWorkItem([] {
    Service::SetLogContext("opID", "leaked");
    throw InvalidStateException("the host agent went away");
  });
  pool_.QueueWorkItem([] { throw 7; });
  pool_.QueueWorkItem([&] { ran = Service::GetLogContext("opID").empty(); });

  ASSERT_TRUE(Testing::Eventually([&] { return ran.load(); }));
  pool_.Shutdown();
  EXPECT_TRUE(log.Contains("A work item failed: Lindrel::InvalidStateException: the host agent went away"));
  EXPECT_TRUE(log.Contains("A work item failed with an exception of unknown type"));
}

TEST_F(ThreadPoolTest, ShutdownRunsQueuedWorkDropsTimersAndRefusesMore) {
  Clock::Freeze();
  std::atomic<int> ran = 0;
  pool_.QueueWorkItem([&] { release_.Wait(); });
  for (int i = 0; i < 10; ++i) {
    pool_.QueueWorkItem([&] { ++ran; });
  }
  Ref<ScheduledItem> timer;
  pool_.ScheduleWorkItem([&](ScheduledItem*) { ran += 100; }, kThirtySeconds, timer);
  release_.Open();
  pool_.Shutdown();

  EXPECT_EQ(ran, 10);
  EXPECT_TRUE(timer->IsCancelled());
  EXPECT_THROW(pool_.QueueWorkItem([] {}), InvalidStateException);
  EXPECT_THROW(pool_.ScheduleWorkItem([](ScheduledItem*) {}, 0, timer), InvalidStateException);
  pool_.Shutdown();
}

TEST_F(ThreadPoolTest, FailureToPostReachesTheCaller) {
  Platform::Faults::Fail("lindrel.ThreadPool.");
  EXPECT_THROW(pool_.QueueWorkItem([] {}), Exception);
  Ref<ScheduledItem> item;
  Platform::Faults::Fail("lindrel.ThreadPool.ScheduleWorkItem");
  EXPECT_THROW(pool_.ScheduleWorkItem([](ScheduledItem*) {}, 0, item), Exception);
  EXPECT_FALSE(item);
}

TEST_F(ThreadPoolTest, PoolThreadCannotShutItsOwnPoolDown) {
  std::atomic<bool> refused = false;
  pool_.QueueWorkItem([&] {
    try {
      pool_.Shutdown();
    } catch (const InvalidStateException&) {
      refused = true;
    }
  });
  EXPECT_TRUE(Testing::Eventually([&] { return refused.load(); }));
}

}  // namespace
}  // namespace Lindrel::System
