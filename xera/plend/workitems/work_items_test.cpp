#include "xeraplend/work_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "lindrel/app.h"
#include "lindrel/exception.h"
#include "pybrel/op_id.h"
#include "testing/support.h"

namespace Xera::PyXeraCommonUtil {
namespace {

using namespace std::chrono_literals;
using Lindrel::System::ScheduledItem;
using Platform::Clock;

constexpr int64_t kThirtySeconds = 30'000'000;

// An application with a pool that catches what its work throws, as the process sets it up.
class WorkItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Lindrel::Ref<Lindrel::Service::Config> config = Lindrel::Service::CreateScratchConfig();
    config->GetRootView()->SetBool("lindrel/threadPool/catchWorkItemExceptions", true);
    Lindrel::Service::InitApp(config);
  }
  void TearDown() override {
    Lindrel::Service::ShutdownApp();
    Clock::Resume();
  }

  // What each run saw as its operation id, in the order they ran.
  void Record(const std::string& tag) {
    const std::lock_guard lock(mutex_);
    runs_.push_back(tag + "=" + Pybrel::OpIdOnStack::GetOpId());
  }
  std::vector<std::string> Runs() {
    const std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> runs_;
};

TEST_F(WorkItemsTest, WorkRunsUnderTheOperationIdOfItsCaller) {
  {
    const Pybrel::OpIdOnStack scope("", "req-7");
    ScheduleWorkItemWrapper([this] { Record("item"); });
    Lindrel::Ref<ScheduledItem> item;
    ScheduleTimerWrapper([this] { Record("timer"); }, 0, item);
  }
  // A caller outside every scope: the work runs without an id, not with one made up for it.
  ScheduleWorkItemWrapper([this] { Record("bare"); });

  ASSERT_TRUE(Testing::Eventually([this] { return Runs().size() == 3; }));
  std::vector<std::string> runs = Runs();
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<std::string>{"bare=", "item=req-7", "timer=req-7"}));
}

TEST_F(WorkItemsTest, TimersRunOnceAfterTheirDelayOnTheSharedClock) {
  Clock::Freeze();
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  Lindrel::Ref<ScheduledItem> kept;
  ScheduleTimerWrapper([&] { ++first; }, kThirtySeconds, kept);
  {
    // Released at once, as callers that never cancel do: the timer still runs.
    Lindrel::Ref<ScheduledItem> released;
    ScheduleTimerWrapper([&] { ++second; }, kThirtySeconds, released);
  }
  ASSERT_NE(kept, nullptr);

  ASSERT_TRUE(Testing::Eventually([] { return !Clock::PendingWaits().empty(); }));
  Clock::Advance(29s);
  EXPECT_EQ(first + second, 0);
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(1s));
  ASSERT_TRUE(Testing::Eventually([&] { return first == 1 && second == 1; }));
  // A timer due after them has run only once they are done with.
  std::atomic<bool> sentinel{false};
  Lindrel::Ref<ScheduledItem> last;
  ScheduleTimerWrapper([&] { sentinel = true; }, kThirtySeconds, last);
  Clock::Advance(30s);
  ASSERT_TRUE(Testing::Eventually([&] { return sentinel.load(); }));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST_F(WorkItemsTest, ACancelledTimerNeverRuns) {
  Clock::Freeze();
  std::atomic<int> cancelledRuns{0};
  std::atomic<bool> laterRan{false};
  Lindrel::Ref<ScheduledItem> item;
  ScheduleTimerWrapper([&] { ++cancelledRuns; }, kThirtySeconds, item);
  ASSERT_TRUE(item->Cancel());
  EXPECT_TRUE(item->IsCancelled());

  Lindrel::Ref<ScheduledItem> later;
  ScheduleTimerWrapper([&] { laterRan = true; }, 2 * kThirtySeconds, later);
  Clock::Advance(2 * 30s);
  ASSERT_TRUE(Testing::Eventually([&] { return laterRan.load(); }));
  EXPECT_EQ(cancelledRuns, 0);
  // Once it has run, there is nothing left to cancel.
  EXPECT_FALSE(later->Cancel());
}

TEST_F(WorkItemsTest, WorkThatThrowsLeavesLaterWorkRunning) {
  {
    const Pybrel::OpIdOnStack scope("", "req-9");
    ScheduleWorkItemWrapper([] { throw Lindrel::InvalidStateException("the work failed"); });
    ScheduleWorkItemWrapper([] { throw 42; });
  }
  ScheduleWorkItemWrapper([this] { Record("after"); });
  ASSERT_TRUE(Testing::Eventually([this] { return Runs().size() == 1; }));
  // The failed work's scope ended with it, so no id leaks into work on the same thread.
  EXPECT_EQ(Runs().front(), "after=");
}

TEST_F(WorkItemsTest, WithoutAnApplicationNothingIsScheduled) {
  Lindrel::Service::ShutdownApp();
  std::atomic<bool> ran{false};
  EXPECT_THROW(ScheduleWorkItemWrapper([&] { ran = true; }), Lindrel::InvalidStateException);
  Lindrel::Ref<ScheduledItem> item;
  EXPECT_THROW(ScheduleTimerWrapper([&] { ran = true; }, 0, item), Lindrel::InvalidStateException);
  EXPECT_EQ(item, nullptr);

  Lindrel::Service::InitApp(nullptr);
  ScheduleWorkItemWrapper([this] { Record("again"); });
  ASSERT_TRUE(Testing::Eventually([this] { return Runs().size() == 1; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace Xera::PyXeraCommonUtil
