#include "task_progress.h"

#include <algorithm>
#include <mutex>

namespace Plendsvc {

TaskProgressOrder& TaskProgressOrder::Get() {
  static auto* const order = new TaskProgressOrder;
  return *order;
}

void TaskProgressOrder::Posted(const std::string& taskId, int32_t percent) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<Entry>& entry = entries_[taskId];
  if (!entry) {
    entry = std::make_shared<Entry>();
  }
  ++entry->waiting;
  entry->posted = std::max(entry->posted, percent);
}

std::shared_ptr<TaskProgressOrder::Entry> TaskProgressOrder::Find(const std::string& taskId,
                                                                  int32_t* posted) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(taskId);
  if (found == entries_.end()) {
    return nullptr;
  }
  if (posted != nullptr) {
    *posted = found->second->posted;
  }
  return found->second;
}

void TaskProgressOrder::Withdrawn(const std::string& taskId) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(taskId);
  if (found != entries_.end() && --found->second->waiting == 0) {
    entries_.erase(found);
  }
}

}  // namespace Plendsvc
