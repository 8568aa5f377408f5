#include <mutex>

#include "lindrel/format.h"
#include "tasks.h"

namespace SimPlend {

TaskStore::TaskStore(Platform::Clock::duration retention, size_t finishedLimit, Publish publish,
                     Withdraw withdraw)
    : retention_(retention),
      finishedLimit_(finishedLimit),
      publish_(std::move(publish)),
      withdraw_(std::move(withdraw)) {}

Lindrel::Ref<TaskImpl> TaskStore::Create(const std::string& descriptionId) {
  Lindrel::Ref<TaskImpl> task;
  {
    const std::lock_guard lock(mutex_);
    task = new TaskImpl(Lindrel::Format("haTask-%1", ++lastNumber_), descriptionId);
    tasks_.push_back(task);
  }
  publish_(task);
  return task;
}

std::vector<Lindrel::Ref<Quelo::MoRef>> TaskStore::List() {
  const std::lock_guard lock(mutex_);
  std::vector<Lindrel::Ref<Quelo::MoRef>> references;
  references.reserve(tasks_.size());
  for (const Lindrel::Ref<TaskImpl>& task : tasks_) {
    references.emplace_back(task->_GetRef());
  }
  return references;
}

void TaskStore::Expire() {
  std::vector<Lindrel::Ref<TaskImpl>> expired;
  {
    const std::lock_guard lock(mutex_);
    expired = TakeExpired();
  }
  for (const Lindrel::Ref<TaskImpl>& task : expired) {
    withdraw_(task->_GetRef());
  }
}

std::vector<Lindrel::Ref<TaskImpl>> TaskStore::TakeExpired() {
  // One reading of each task, since a task may finish while this runs.
  std::vector<std::optional<Platform::Clock::time_point>> finishedAt;
  finishedAt.reserve(tasks_.size());
  size_t finished = 0;
  for (const Lindrel::Ref<TaskImpl>& task : tasks_) {
    finishedAt.push_back(task->FinishedAt());
    finished += finishedAt.back().has_value() ? 1 : 0;
  }
  const Platform::Clock::time_point now = Platform::Clock::now();
  std::vector<Lindrel::Ref<TaskImpl>> expired;
  std::vector<Lindrel::Ref<TaskImpl>> kept;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    // The list is oldest first, so going over the limit drops the tasks that were made first.
    if (finishedAt[i].has_value() && (*finishedAt[i] + retention_ <= now || finished > finishedLimit_)) {
      --finished;
      expired.push_back(std::move(tasks_[i]));
    } else {
      kept.push_back(std::move(tasks_[i]));
    }
  }
  tasks_ = std::move(kept);
  return expired;
}

}  // namespace SimPlend
