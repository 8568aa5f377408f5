/*
 * Empties the process's one monitor under its own mutex, while the state object and its logger
 * stay for the next test.
 */
#include "taskstesting/forget_task_monitor.h"

#include <mutex>

#include "task_monitor_state.h"

namespace TasksTesting {

void ForgetTaskMonitor() {
  Xera::PyXeraMOProviderUtil::MonitorState& monitor = Xera::PyXeraMOProviderUtil::TaskMonitorState();
  const std::lock_guard lock(monitor.mutex);
  monitor.queue.clear();
  // Left true, it would make TaskMonQueueItem queue items without ever scheduling a pass.
  monitor.running = false;
  monitor.cancelCallbacks.clear();
}

}  // namespace TasksTesting
