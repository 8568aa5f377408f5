#include "xeraplend/task_monitor.h"

#include <cxxabi.h>

#include <exception>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <utility>

#include "base/mutex.h"
#include "kiv/base_types.h"
#include "lindrel/exception.h"
#include "lindrel/log_context.h"
#include "lindrel/logger.h"
#include "task_monitor_state.h"
#include "xeraplend/work_items.h"

namespace Xera::PyXeraMOProviderUtil {
namespace {

using PyXeraCommonUtil::ScheduleTimerWrapper;

// Gaps between passes, in seconds.
constexpr int kShortestPeriod = 4;
constexpr int kLongestDoubled = 31;  // a longer period is not doubled again, so it stays at 32
constexpr int64_t kMicrosecondsPerSecond = 1'000'000;
// Failed reads after which an item is dropped.
constexpr uint32_t kMaxFailures = 2;

}  // namespace

// Made on first use from any thread, so the monitor works whether or not it was initialised. Never
// destroyed: a pass that the pool runs while the process exits still reads it.
MonitorState& TaskMonitorState() {
  static auto& state = *new MonitorState;
  return state;
}

namespace {

// What a pass did with one item.
enum class ItemOutcome { kKeep, kRemove };

const Lindrel::Service::Logger& Log() { return *TaskMonitorState().logger; }

void SchedulePass(int period) {
  Lindrel::Ref<Lindrel::System::ScheduledItem> released;
  ScheduleTimerWrapper([period] { TaskMonCheckTasks(period); }, period * kMicrosecondsPerSecond, released);
}

// Calls the item's callback, when it has one, because its task reached the outcome it waits for.
void CallBack(QueueItem& item, const char* line, bool& calledBack) {
  if (!item.callback) {
    return;
  }
  Log().Verbose(line, item.task->GetTaskId());
  calledBack = true;
  item.callback(item.task);
}

// Reads the item's task and acts on what it finds.
ItemOutcome Examine(QueueItem& item, bool& calledBack) {
  Log().Trivia("Get task info for %1", item.task->GetTaskId());
  Lindrel::Ref<Kiv::TaskInfo> info;
  item.task->GetInfo(info, false);
  if (info == nullptr) {
    throw Lindrel::InvalidStateException("The host agent gave no task information");
  }
  if (info->cancelled) {
    if (item.wanted == TaskMonState::kCancelled) {
      CallBack(item, "Call task cancel callback for %1", calledBack);
    }
    return ItemOutcome::kRemove;
  }
  if (info->state == Kiv::TaskInfo::State::kSuccess) {
    if (item.wanted == TaskMonState::kSuccess) {
      CallBack(item, "Call task success callback for %1", calledBack);
    }
    return ItemOutcome::kRemove;
  }
  if (info->state == Kiv::TaskInfo::State::kError) {
    if (item.wanted == TaskMonState::kError) {
      CallBack(item, "Call task error callback for %1", calledBack);
    }
    return ItemOutcome::kRemove;
  }
  return ItemOutcome::kKeep;
}

// One failure to read the item's task or of its callback. A callback that ran is not called again,
// so its item goes whatever the count.
ItemOutcome Failed(QueueItem& item, const char* failure, bool calledBack) {
  ++item.failCount;
  Log().Warning("Can't get task info for %1, failCount %2, exception: %3", item.task->GetTaskId(),
                item.failCount, failure);
  return calledBack || item.failCount > kMaxFailures ? ItemOutcome::kRemove : ItemOutcome::kKeep;
}

// Examines one item. Whatever it throws stays with the item, so one bad task or callback neither
// ends the chain of passes nor loses the other items.
ItemOutcome Check(QueueItem& item) {
  bool calledBack = false;
  try {
    return Examine(item, calledBack);
  } catch (const Quelo::Fault::ManagedObjectNotFound::Exception&) {
    Log().Warning("Task %1 not found, assuming it has gone", item.task->GetTaskId());
    return ItemOutcome::kRemove;
  } catch (const std::exception& failure) {
    return Failed(item, failure.what(), calledBack);
  } catch (const abi::__forced_unwind&) {
    throw;  // a thread that is being ended goes
  } catch (...) {
    return Failed(item, "unknown exception", calledBack);
  }
}

// The next gap: shorter while things change, longer while they do not.
int NextPeriod(int period, bool changed) {
  if (changed) {
    return period > kShortestPeriod ? period / 2 : period;
  }
  return period <= kLongestDoubled ? period * 2 : period;
}

}  // namespace

void TaskMonInit() {
  // The state exists already; touching it here makes its logger before the first item.
  TaskMonitorState();
  Log().Verbose("Task Monitor initialized.");
}

void TaskMonQueueCancelCallback(XeraAsyncTask* task, const TaskMonCallback& callback) {
  TaskMonQueueItem(task, TaskMonState::kCancelled, callback);
}

void TaskMonQueueItem(XeraAsyncTask* task, TaskMonState wanted, const TaskMonCallback& callback) {
  if (task == nullptr) {
    throw Lindrel::InvalidArgumentException("The task monitor needs a task to watch");
  }
  MonitorState& state = TaskMonitorState();
  Log().Verbose("Queue item for task %1, state %2", task->GetTaskId(), static_cast<int32_t>(wanted));
  const std::lock_guard lock(state.mutex);
  state.queue.push_back(QueueItem{task, wanted, callback, 0});
  if (state.running) {
    return;
  }
  Lindrel::Ref<Lindrel::System::ScheduledItem> released;
  ScheduleTimerWrapper(
      [] {
        Lindrel::Service::SetLogContext("opId", "");
        TaskMonCheckTasks(kShortestPeriod);
      },
      kShortestPeriod * kMicrosecondsPerSecond, released);
  state.running = true;
}

void TaskMonCheckTasks(int period) {
  MonitorState& state = TaskMonitorState();
  std::list<QueueItem> items;
  {
    const std::lock_guard lock(state.mutex);
    items.swap(state.queue);
    Log().Trivia("Grab the exiting items: %1, after grab: %2", items.size(), state.queue.size());
  }

  bool removed = false;
  for (auto item = items.begin(); item != items.end();) {
    if (Check(*item) == ItemOutcome::kKeep) {
      ++item;
      continue;
    }
    Log().Trivia("Remove monitoring for task %1", item->task->GetTaskId());
    item = items.erase(item);
    removed = true;
  }

  const size_t existing = items.size();
  const std::lock_guard lock(state.mutex);
  const size_t incoming = state.queue.size();
  if (existing == 0 && incoming == 0) {
    Log().Verbose("Done all existing items");
    state.running = false;
    return;
  }
  if (existing > 0) {
    Log().Trivia("Insert back unhandled items. Existing: %1 Incoming: %2", existing, incoming);
    state.queue.splice(state.queue.begin(), items);
  }
  const int next = NextPeriod(period, incoming > 0 || removed);
  Log().Trivia("Next checking period: %1 Existing: %2 Incoming: %3", next, existing, incoming);
  try {
    SchedulePass(next);
  } catch (...) {
    // The items stay queued; the next one queued starts the passes again.
    state.running = false;
    throw;
  }
}

TaskMonCallback GetTaskCancelCallback(const std::string& taskId) {
  MonitorState& state = TaskMonitorState();
  const std::lock_guard lock(state.mutex);
  return state.cancelCallbacks[taskId];
}

}  // namespace Xera::PyXeraMOProviderUtil
