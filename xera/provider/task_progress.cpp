#include "task_progress.h"

#include <mutex>

namespace Plendsvc {

TaskProgressOrder& TaskProgressOrder::Get() {
  static auto* const order = new TaskProgressOrder;
  return *order;
}

void TaskProgressOrder::Posted(const std::string& taskId) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<Entry>& entry = entries_[taskId];
  if (!entry) {
    entry = std::make_shared<Entry>();
  }
  ++entry->waiting;
}

std::shared_ptr<TaskProgressOrder::Entry> TaskProgressOrder::Find(const std::string& taskId) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(taskId);
  return found == entries_.end() ? nullptr : found->second;
}

void TaskProgressOrder::Withdrawn(const std::string& taskId) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(taskId);
  if (found != entries_.end() && --found->second->waiting == 0) {
    entries_.erase(found);
  }
}

void TaskProgressOrder::Close(const std::string& taskId) {
  const std::shared_ptr<Entry> entry = Find(taskId);
  if (entry) {
    const std::lock_guard lock(entry->mutex);
    entry->finished = true;
  }
}

}  // namespace Plendsvc
