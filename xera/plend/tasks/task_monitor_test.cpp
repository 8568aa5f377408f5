/*
 * Drives the task monitor's polling against a simulated host agent, with the clock stopped so that
 * a pass runs only when a test advances it. A test queues tasks with callbacks, changes their
 * state at the agent and steps the monitor with RunPass, which checks the gap before the pass as
 * well as running it. Results come from callback counts, the agent's call record and the monitor's
 * log lines, so the wording of those lines matters here. The monitor is one per process, so the
 * fixture empties it after each test.
 */
#include "xeraplend/task_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/faults.h"
#include "lindrel/app.h"
#include "lindrel/exception.h"
#include "lindrel/logger.h"
#include "plendtesting/local_agent.h"
#include "quelo/primitive.h"
#include "taskstesting/forget_task_monitor.h"
#include "xeraplend/plend_connection.h"

namespace Xera::PyXeraMOProviderUtil {
namespace {

using Platform::Clock;

// A host agent with tasks, the shared clock stopped, and the monitor's lines collected.
class TaskMonitorTest : public ::testing::Test {
 protected:
  TaskMonitorTest() {
    // Passes and several tests look for lines that the monitor logs at trivia level, such as the
    // next gap. The clock stops before anything is queued, so the first timer already waits on
    // stopped time.
    Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia);
    Clock::Freeze();
    TaskMonInit();
  }
  // What the test left watched goes with it, once the pool that would have run its passes is down.
  ~TaskMonitorTest() override {
    // The clock stays stopped until the pool is down and the queue is empty, so no pass can run a
    // callback whose captured locals went with the test's body.
    Platform::Faults::Reset();
    Lindrel::Service::ShutdownApp();
    TasksTesting::ForgetTaskMonitor();
    Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kInfo);
    Clock::Resume();
  }

  // A running task of the agent.
  Lindrel::Ref<XeraAsyncTask> NewTask() {
    Lindrel::Ref<Kiv::TaskInfo> info;
    XeraMgmt::PlendConnection::GetInstance()->GetTaskManager()->CreateTask("XeraSystem.enterMaintenance",
                                                                           info);
    return Lindrel::MakeRef<XeraAsyncTask>(info->key);
  }

  // A pass logs one of these two lines after examining its items, so once the count rises that
  // pass's callbacks have returned. The line about the next gap comes before its timer is set,
  // which is why RunPass first waits for the timer to appear.
  size_t Passes() const {
    return log_.Count("Next checking period: ") + log_.Count("Done all existing items");
  }

  // Runs the pass that is due `seconds` after the one before: the pool's timer has exactly that much
  // left on the stopped clock.
  void RunPass(int seconds) {
    const std::chrono::seconds gap(seconds);
    const size_t before = Passes();
    ASSERT_TRUE(Testing::Eventually(
        [gap] {
          const std::vector<Clock::duration> waits = Clock::PendingWaits();
          return std::find(waits.begin(), waits.end(), gap) != waits.end();
        },
        std::chrono::seconds(10)))
        << "no pass due in " << seconds << " s";
    Clock::Advance(gap);
    ASSERT_TRUE(Testing::Eventually([&] { return Passes() > before; }));
  }

  // The agent's reads of the task since the last look.
  size_t Reads(const std::string& taskId) {
    // Taking the calls empties the record for all tasks, so a look for one task also forgets the
    // reads of the others.
    std::vector<SimPlend::CallEntry> calls = agent_.TakeCalls();
    return std::count_if(calls.begin(), calls.end(), [&](const SimPlend::CallEntry& call) {
      return call.targetId == taskId && call.method == "info";
    });
  }

  Testing::LogCapture log_;
  PlendTesting::LocalAgent agent_;
};

TEST_F(TaskMonitorTest, AWatchedTaskIsReadAtGrowingGapsAndItsCancellationCallsBackOnce) {
  const Lindrel::Ref<XeraAsyncTask> task = NewTask();
  std::atomic<int> calls{0};
  TaskMonQueueCancelCallback(task, [&](XeraAsyncTask* called) {
    EXPECT_EQ(called, task.Get());
    ++calls;
  });
  EXPECT_TRUE(log_.Contains("Task Monitor initialized."));
  EXPECT_TRUE(log_.Contains("Queue item for task " + task->GetTaskId() + ", state 1"));
  Reads(task->GetTaskId());

  // Each quiet pass doubles the gap up to 32 s, which is above kLongestDoubled and so stays. The
  // passes at 16, 32 and 32 s each announce 32 as the next gap, hence three such lines for five
  // reads.
  for (int gap : {4, 8, 16, 32, 32}) {
    RunPass(gap);
  }
  EXPECT_EQ(Reads(task->GetTaskId()), 5U);
  EXPECT_EQ(log_.Count("Next checking period: 32 Existing: 1 Incoming: 0"), 3U);

  task->GetTaskStub()->Cancel();
  RunPass(32);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log_.Contains("Call task cancel callback for " + task->GetTaskId()));
  EXPECT_TRUE(log_.Contains("Remove monitoring for task " + task->GetTaskId()));
  EXPECT_EQ(log_.Count("Done all existing items"), 1U);

  // The chain has ended; a new item starts another whose first pass comes after 4 s.
  const Lindrel::Ref<XeraAsyncTask> next = NewTask();
  // The last pass clears the running mark under the lock that this call takes, so the call finds
  // it false and schedules a first pass itself.
  TaskMonQueueCancelCallback(next, [&](XeraAsyncTask*) { ++calls; });
  RunPass(4);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Reads(task->GetTaskId()), 1U) << "the cancelled task is read once more and no longer";
}

TEST_F(TaskMonitorTest, OnlyTheOutcomeWaitedForCallsBackAndEveryFinalOutcomeEndsTheWatch) {
  enum class End { kSucceed, kFail, kCancel };
  struct Row {
    TaskMonState wanted;
    End end;
    bool calledBack;
    bool emptyCallback = false;
  };
  // A final outcome other than the one waited for ends the watch silently: in the first row the
  // task succeeds, the item wants a cancellation, and Examine removes it without a call. The last
  // row reaches its outcome but has no callback to call.
  const std::vector<Row> rows = {
      {TaskMonState::kCancelled, End::kSucceed, false},
      {TaskMonState::kCancelled, End::kCancel, true},
      {TaskMonState::kSuccess, End::kSucceed, true},
      {TaskMonState::kSuccess, End::kFail, false},
      {TaskMonState::kError, End::kFail, true},
      {TaskMonState::kError, End::kCancel, false},
      {TaskMonState::kCancelled, End::kCancel, false, true},
  };
  std::vector<Lindrel::Ref<XeraAsyncTask>> tasks;
  std::vector<std::atomic<int>> calls(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    tasks.push_back(NewTask());
    TaskMonCallback callback;
    if (!rows[i].emptyCallback) {
      callback = [&calls, i](XeraAsyncTask*) { ++calls[i]; };
    }
    TaskMonQueueItem(tasks[i], rows[i].wanted, callback);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    switch (rows[i].end) {
      case End::kSucceed:
        tasks[i]->SetSuccess(Lindrel::MakeRef<Quelo::Primitive<std::string>>("ok"));
        break;
      case End::kFail:
        tasks[i]->SetError(Lindrel::MakeRef<Quelo::Fault::NotImplemented>());
        break;
      case End::kCancel:
        tasks[i]->GetTaskStub()->Cancel();
        break;
    }
  }
  RunPass(4);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(calls[i], rows[i].calledBack ? 1 : 0) << "row " << i;
  }
  EXPECT_EQ(log_.Count("Remove monitoring for task "), rows.size());
  EXPECT_TRUE(log_.Contains("Done all existing items"));
}

TEST_F(TaskMonitorTest, AGoneTaskIsDroppedAndAnUnreadableOneAfterItsThirdFailure) {
  const Lindrel::Ref<XeraAsyncTask> gone = Lindrel::MakeRef<XeraAsyncTask>("haTask-404");
  TaskMonQueueCancelCallback(gone, [](XeraAsyncTask*) { ADD_FAILURE() << "a gone task calls back"; });
  const Lindrel::Ref<XeraAsyncTask> unreadable = NewTask();
  TaskMonQueueCancelCallback(unreadable,
                             [](XeraAsyncTask*) { ADD_FAILURE() << "a dropped task calls back"; });
  agent_.TakeCalls();
  // The fault lasts until the fixture's destructor resets it, so the reads fail in all three
  // passes.
  Platform::Faults::Fail("plend.info", 1, 1, Platform::Faults::kForever);

  RunPass(4);
  EXPECT_TRUE(log_.Contains("Task haTask-404 not found, assuming it has gone"));
  EXPECT_TRUE(
      log_.Contains("Can't get task info for " + unreadable->GetTaskId() + ", failCount 1, exception: "));
  // Removing the gone task counts as change, so the gap stays short.
  RunPass(4);
  // The second failure kept the item and removed nothing, so the gap doubled to 8 s; the third
  // takes the count to 3, above kMaxFailures, and drops the item.
  RunPass(8);
  EXPECT_TRUE(log_.Contains("failCount 3"));
  EXPECT_TRUE(log_.Contains("Remove monitoring for task " + unreadable->GetTaskId()));
  EXPECT_EQ(log_.Count("Done all existing items"), 1U);
}

TEST_F(TaskMonitorTest, ACallbackThatThrowsIsCalledOnceAndTheMonitorGoesOn) {
  const Lindrel::Ref<XeraAsyncTask> failing = NewTask();
  std::atomic<int> failingCalls{0};
  TaskMonQueueCancelCallback(failing, [&](XeraAsyncTask*) {
    ++failingCalls;
    // CallBack marks the call before making it, so Failed removes this item at its first failure
    // instead of its third.
    throw std::runtime_error("the operation could not stop");
  });
  const Lindrel::Ref<XeraAsyncTask> other = NewTask();
  std::atomic<int> otherCalls{0};
  TaskMonQueueItem(other, TaskMonState::kSuccess, [&](XeraAsyncTask*) { ++otherCalls; });

  failing->GetTaskStub()->Cancel();
  RunPass(4);
  EXPECT_EQ(failingCalls, 1);
  EXPECT_TRUE(log_.Contains("failCount 1, exception: the operation could not stop"));
  EXPECT_EQ(otherCalls, 0);

  other->SetSuccess(nullptr);
  RunPass(4);
  EXPECT_EQ(otherCalls, 1);
  EXPECT_EQ(failingCalls, 1);
}

TEST_F(TaskMonitorTest, AnItemQueuedDuringAPassIsReadByTheNextWhichComesSooner) {
  const Lindrel::Ref<XeraAsyncTask> first = NewTask();
  const Lindrel::Ref<XeraAsyncTask> second = NewTask();
  // The callback queues while a pass is running: the running mark is still set, so no second chain
  // starts and the item waits for the current one.
  TaskMonQueueItem(first, TaskMonState::kSuccess,
                   [&](XeraAsyncTask*) { TaskMonQueueCancelCallback(second, TaskMonCallback()); });
  // Two quiet passes raise the gap to 16 s so that the halving to 8 s shows; a gap of 4 s would
  // not get shorter.
  RunPass(4);
  RunPass(8);
  first->SetSuccess(nullptr);
  RunPass(16);
  EXPECT_TRUE(log_.Contains("Next checking period: 8 Existing: 0 Incoming: 1"));
  // The pass had swapped the queue into its own list before the callback added the second item.
  EXPECT_FALSE(log_.Contains("Get task info for " + second->GetTaskId()));
  RunPass(8);
  EXPECT_TRUE(log_.Contains("Get task info for " + second->GetTaskId()));
}

TEST_F(TaskMonitorTest, NoCancelCallbackIsRegisteredForATaskIdAndNoTaskIsRefused) {
  EXPECT_FALSE(GetTaskCancelCallback("haTask-1"));
  // The first call left an empty entry in the map; the second finds that entry and must give the
  // same answer.
  EXPECT_FALSE(GetTaskCancelCallback("haTask-1"));
  EXPECT_THROW(TaskMonQueueCancelCallback(nullptr, [](XeraAsyncTask*) {}), Lindrel::InvalidArgumentException);
  EXPECT_FALSE(log_.Contains("Queue item for task"));
}

}  // namespace
}  // namespace Xera::PyXeraMOProviderUtil
