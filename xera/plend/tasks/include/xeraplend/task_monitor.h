#pragma once

// The task monitor: watches host-agent tasks for the outcome that a long operation waits for, above
// all the user's cancellation, which the agent only marks on the task, and calls the operation back
// once the task reaches it.
//
// Polling passes run on the thread pool, one chain at a time, only while something is watched. The
// first comes 4 s after the first item is queued; the gap halves (not below 4 s) after a pass that
// removed an item or found new ones, and doubles (up to 32 s) after a quiet one. A pass reads each
// item's task and removes the item when the task was cancelled, succeeded or failed, calling the
// callback first when that is the outcome it waits for. A task that has gone is dropped without a
// callback; any other failure to read it (or of its callback) counts against the item, which is
// dropped after the third. Callbacks run on pool threads without the monitor's lock, so they may queue
// items; an empty callback is never called, and a callback is called at most once.
//
// Thread-safe. The monitor's state exists from load; `TaskMonInit` only announces it.

#include <cstdint>
#include <string>

#include "lindrel/functor.h"
#include "lindrel/ref.h"
#include "xeraplend/async_task.h"

namespace Xera::PyXeraMOProviderUtil {

// The outcome that a watcher waits for; success and error are the agent's task states.
enum class TaskMonState : int32_t {
  kCancelled = 1,
  kSuccess = kTaskStateSuccess,
  kError = kTaskStateError,
};

using TaskMonCallback = Lindrel::Functor<void(XeraAsyncTask*)>;

// Logs that the monitor is ready; the module's start-up calls it in service mode.
void TaskMonInit();

// Watches `task` until it is cancelled, then calls `callback` with it.
void TaskMonQueueCancelCallback(XeraAsyncTask* task, const TaskMonCallback& callback);

// Watches `task` until it reaches `wanted`, then calls `callback` with it. A null task throws
// `Lindrel::InvalidArgumentException` and queues nothing. Throws what scheduling the
// first pass throws (no application); the item stays queued then, and the next item queued starts
// the passes.
void TaskMonQueueItem(XeraAsyncTask* task, TaskMonState wanted, const TaskMonCallback& callback);

// One polling pass, `period` seconds after the one before; schedules the next one when anything is
// left to watch.
void TaskMonCheckTasks(int period);

// The callback registered for cancellation of the task `taskId`. Nothing registers one yet, so an id
// gets an empty entry and an empty callback, which callers must not call.
TaskMonCallback GetTaskCancelCallback(const std::string& taskId);

}  // namespace Xera::PyXeraMOProviderUtil
