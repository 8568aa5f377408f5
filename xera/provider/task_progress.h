#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/mutex.h"

namespace Plendsvc {

// The library reports a task's progress in order, from its own threads, and each report is applied by a
// work item of its own; work items may run in any order. This keeps what the task shows from falling
// back: a report that comes after a higher one was shown is dropped, as is any report that comes after
// the operation ended. An operation that ends with a figure of its own shows it; one that ends where the
// reports left it shows the highest of its reports still waiting, so the figure does not depend on how soon
// the pool runs them. A task is known here only while reports of it wait, so every report must be posted
// before its operation ends: the library reports on the operation's own thread.
class TaskProgressOrder {
 public:
  // The process's one instance; never destroyed, since pool threads may still apply a report at exit.
  static TaskProgressOrder& Get();

  // Called by the reporting thread before it posts the work item of a report of `percent` (-1: none).
  // Never waits for a report being shown.
  void Posted(const std::string& taskId, int32_t percent);
  // Called by that work item: runs `show` with the task's figure locked, unless as high a figure was
  // shown or the operation has ended. Counts the posted report off even when `show` throws.
  template <typename Show>
  void Apply(const std::string& taskId, int32_t percent, Show&& show);
  // Called instead of Apply when a posted report will not run.
  void Withdrawn(const std::string& taskId);
  // Shows the operation's final figure; reports that still wait for the task are then dropped.
  template <typename Show>
  void Finish(const std::string& taskId, int32_t percent, Show&& show);
  // The operation has ended with its figure where the reports left it: runs `show(percent)` with the
  // highest figure of the reports still waiting when that was not shown yet; they are then dropped.
  template <typename Show>
  void Close(const std::string& taskId, Show&& show);

 private:
  struct Entry {
    Platform::Mutex mutex{"TaskProgressOrder.task"};
    int32_t shown = -1;       // Guarded by `mutex`.
    bool finished = false;    // Guarded by `mutex`.
    std::size_t waiting = 0;  // Guarded by the map's mutex.
    int32_t posted = -1;      // Guarded by the map's mutex.
  };

  // The task's entry, and the highest figure posted for it.
  std::shared_ptr<Entry> Find(const std::string& taskId, int32_t* posted = nullptr);

  Platform::Mutex mutex_{"TaskProgressOrder"};
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;  // Guarded by `mutex_`.
};

template <typename Show>
void TaskProgressOrder::Apply(const std::string& taskId, int32_t percent, Show&& show) {
  struct Countdown {
    TaskProgressOrder& order;
    const std::string& taskId;
    ~Countdown() { order.Withdrawn(taskId); }
  } countdown{*this, taskId};
  const std::shared_ptr<Entry> entry = Find(taskId);
  if (!entry) {
    show();
    return;
  }
  const std::lock_guard lock(entry->mutex);
  if (entry->finished || percent <= entry->shown) {
    return;
  }
  show();
  entry->shown = percent;
}

template <typename Show>
void TaskProgressOrder::Finish(const std::string& taskId, int32_t percent, Show&& show) {
  const std::shared_ptr<Entry> entry = Find(taskId);
  if (!entry) {
    show();
    return;
  }
  const std::lock_guard lock(entry->mutex);
  entry->finished = true;
  entry->shown = percent;
  show();
}

template <typename Show>
void TaskProgressOrder::Close(const std::string& taskId, Show&& show) {
  int32_t posted = -1;
  const std::shared_ptr<Entry> entry = Find(taskId, &posted);
  if (!entry) {
    return;
  }
  const std::lock_guard lock(entry->mutex);
  entry->finished = true;
  if (posted > entry->shown) {
    show(posted);
    entry->shown = posted;
  }
}

}  // namespace Plendsvc
