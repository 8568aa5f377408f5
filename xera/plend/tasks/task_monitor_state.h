#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "base/mutex.h"
#include "lindrel/logger.h"
#include "lindrel/ref.h"
#include "xeraplend/task_monitor.h"

namespace Xera::PyXeraMOProviderUtil {

struct QueueItem {
  Lindrel::Ref<XeraAsyncTask> task;
  TaskMonState wanted;
  TaskMonCallback callback;
  uint32_t failCount = 0;
};

struct MonitorState {
  const Lindrel::Ref<Lindrel::Service::Logger> logger =
      Lindrel::Service::Logger::sDefaultLogger->CreateLogger("TaskMon");
  Platform::Mutex mutex{"xera.taskmon"};
  // Guarded by `mutex`.
  std::list<QueueItem> queue;  // oldest first
  bool running = false;        // a chain of passes is scheduled or running
  std::map<std::string, TaskMonCallback> cancelCallbacks;
};

// The process's one monitor. The module never empties it; a test program does between its tests, once
// the pool that ran its passes has shut down (taskstesting/forget_task_monitor.h).
MonitorState& TaskMonitorState();

}  // namespace Xera::PyXeraMOProviderUtil
