#include "idle_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "base/clock.h"
#include "lindrel/app.h"
#include "testing/support.h"
#include "xeralib/exceptions.h"

namespace Xera::MoProvider {
namespace {

using namespace std::chrono_literals;
using Platform::Clock;

// A monitor over a host whose feature state, live tasks and daemon stop the test holds, with its checks
// on the application's pool and a frozen clock.
class IdleMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Lindrel::Service::InitApp(Lindrel::Service::CreateScratchConfig());
    Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia);
    Clock::Freeze();
  }
  void TearDown() override {
    monitor_.Shutdown();
    Lindrel::Service::ShutdownApp();
    Clock::Resume();
  }

  IdleMonitor::Host MakeHost() {
    return {
        [this] {
          reads_.fetch_add(1);
          if (readFails_) {
            throw Trunctl::Lib::Xera::XeraCtlException("plugin not loaded");
          }
          return enabled_.load();
        },
        [this] { return liveTasks_.load(); },
        [this] { stops_.fetch_add(1); },
        [](const Lindrel::Functor<void()>& work, int64_t delay,
           Lindrel::Ref<Lindrel::System::ScheduledItem>& item) {
          Lindrel::Service::GetApp()->GetThreadPool()->ScheduleWorkItem(
              [work](Lindrel::System::ScheduledItem*) { work(); }, delay, item);
        },
    };
  }

  // Lets the period of the armed check pass.
  static void PassPeriod() { ASSERT_TRUE(Testing::AdvanceWhenWaiting(300s)); }

  // Lets a period pass and waits until its check has armed the next one.
  void PassPeriodAndReschedule() {
    const size_t before = logs_.Count(kRescheduled);
    PassPeriod();
    ASSERT_TRUE(Testing::Eventually([&] { return logs_.Count(kRescheduled) > before; }));
  }

  static constexpr const char* kRescheduled = "Rescheduling DRAV monitor thread.";

  std::atomic<bool> enabled_{false};
  std::atomic<bool> readFails_{false};
  std::atomic<int32_t> liveTasks_{0};
  std::atomic<int> reads_{0};
  std::atomic<int> stops_{0};
  CallGate gate_;
  Testing::LogCapture logs_;
  IdleMonitor monitor_{gate_, nullptr, MakeHost()};
};

TEST_F(IdleMonitorTest, AnIdlePeriodWithTheFeatureOffStopsTheDaemonAndClosesTheDoor) {
  monitor_.ScheduleDravMonitor();
  EXPECT_TRUE(monitor_.IsScheduled());
  EXPECT_TRUE(logs_.Contains("Scheduling DRAV monitor."));
  EXPECT_EQ(stops_.load(), 0);

  PassPeriod();
  ASSERT_TRUE(Testing::Eventually([&] { return stops_.load() == 1; }));
  EXPECT_TRUE(gate_.IsClosed());
  EXPECT_FALSE(gate_.TryEnter());
  EXPECT_TRUE(logs_.Contains("Inprogress ops 0, called APIs 0, running Tasks 0"));
  EXPECT_TRUE(logs_.Contains("no XERA api called for 300 seconds"));
}

// Each kind of use postpones the stop by one period; the stop follows once the use is over.
TEST_F(IdleMonitorTest, ACallALiveTaskOrACallInsidePostponesTheStop) {
  enum Use { kCountedCall, kLiveTask, kCallInside };
  for (const Use use : {kCountedCall, kLiveTask, kCallInside}) {
    SCOPED_TRACE(use);
    gate_.Open();
    stops_ = 0;
    monitor_.ScheduleDravMonitor();
    switch (use) {
      case kCountedCall:
        monitor_.CountApiCall("PyQueryHostStatus");
        break;
      case kLiveTask:
        liveTasks_ = 1;
        break;
      case kCallInside:
        ASSERT_TRUE(gate_.TryEnter());
        break;
    }
    PassPeriodAndReschedule();
    EXPECT_EQ(monitor_.ApiCallCount(), 0);
    EXPECT_EQ(stops_.load(), 0);
    EXPECT_FALSE(gate_.IsClosed());

    liveTasks_ = 0;
    if (use == kCallInside) {
      gate_.Leave();
    }
    PassPeriod();
    ASSERT_TRUE(Testing::Eventually([&] { return stops_.load() == 1; }));
    monitor_.Shutdown();
  }
  EXPECT_TRUE(logs_.Contains("PyQueryHostStatus is called 0 times without XERA enabled"));
  EXPECT_TRUE(
      logs_.Contains("XERA API called 1 times within 300 seconds. Rescheduling DRAV monitor thread."));
}

TEST_F(IdleMonitorTest, WithTheFeatureOnNothingIsScheduledAndAFoundFeatureEndsTheChecks) {
  enabled_ = true;
  monitor_.ScheduleDravMonitor();
  EXPECT_FALSE(monitor_.IsScheduled());
  EXPECT_TRUE(monitor_.FeatureEnabled());

  enabled_ = false;
  monitor_.ScheduleDravMonitor();
  monitor_.ScheduleDravMonitor();
  EXPECT_TRUE(logs_.Contains("DRAV monitor work item is already scheduled."));
  enabled_ = true;
  PassPeriod();
  ASSERT_TRUE(Testing::Eventually([&] { return !monitor_.IsScheduled(); }));
  EXPECT_TRUE(logs_.Contains("XERA is enabled on the host. Stop work item thread for DRAV monitor"));
  EXPECT_FALSE(gate_.IsClosed());
  EXPECT_EQ(stops_.load(), 0);
}

TEST_F(IdleMonitorTest, AStateThatCannotBeReadNeverStopsTheDaemon) {
  monitor_.ScheduleDravMonitor();
  readFails_ = true;
  PassPeriodAndReschedule();
  EXPECT_TRUE(logs_.Contains("Got exception: plugin not loaded when checking XERA enable status."));
  EXPECT_EQ(stops_.load(), 0);
  EXPECT_FALSE(gate_.IsClosed());

  readFails_ = false;
  PassPeriod();
  ASSERT_TRUE(Testing::Eventually([&] { return stops_.load() == 1; }));
}

TEST_F(IdleMonitorTest, ACancelledCheckDoesNothing) {
  monitor_.ScheduleDravMonitor();
  enabled_ = true;
  monitor_.ScheduleDravMonitor();  // finds the feature on and cancels the check
  EXPECT_FALSE(monitor_.IsScheduled());
  enabled_ = false;
  Clock::Advance(600s);
  EXPECT_EQ(stops_.load(), 0);

  monitor_.ScheduleDravMonitor();
  monitor_.Shutdown();
  EXPECT_TRUE(gate_.IsClosed());
  EXPECT_FALSE(monitor_.IsScheduled());
  const int reads = reads_.load();
  Clock::Advance(600s);
  EXPECT_EQ(reads_.load(), reads);
  EXPECT_EQ(stops_.load(), 0);
}

}  // namespace
}  // namespace Xera::MoProvider
