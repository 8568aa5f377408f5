#pragma once

// The agent's tasks: one managed object a long operation, which its runner reports to (progress,
// description, final state with result or fault) and its client reads or cancels. A finished task stays
// reachable for a retention time and is then withdrawn; calls on it afterwards find no such object.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "kiv/base_types.h"
#include "served.h"

namespace SimPlend {

class TaskImpl final : public Served<Kiv::Task> {
 public:
  TaskImpl(std::string id, std::string descriptionId);

  // A copy, so the caller may keep it while the task moves on.
  void GetInfo(Lindrel::Ref<Kiv::TaskInfo>& result) override;
  // Marks the task cancelled; a finished task refuses with InvalidState.
  void Cancel() override;
  // 0 to 100 (InvalidArgument otherwise); a finished task refuses with InvalidState.
  void UpdateProgress(int32_t percentDone) override;
  // A message without a key is refused with InvalidArgument.
  void UpdateDescription(Quelo::LocalizableMessage* description) override;
  // To a state that is not final, with neither result nor fault; to success with a result; to error
  // with a fault, a result or both. Anything else is refused with InvalidArgument, and a finished task
  // refuses every change with InvalidState.
  void SetState(Kiv::TaskInfo::State state, Quelo::Any* result, Quelo::MethodFault* fault) override;

  // When it reached a final state; empty while it runs.
  std::optional<Platform::Clock::time_point> FinishedAt() const;

 private:
  // Throws InvalidState once the task has finished. Under the mutex.
  void RequireUnfinished() const;

  mutable Platform::Mutex mutex_{"simplend.task"};
  Lindrel::Ref<Kiv::TaskInfo> info_;
  std::optional<Platform::Clock::time_point> finishedAt_;
};

// The tasks that the agent holds, oldest first. Publishing and withdrawing are left to the callbacks,
// so that the store does not care where its objects are served. Thread-safe.
class TaskStore {
 public:
  using Publish = std::function<void(TaskImpl* task)>;
  using Withdraw = std::function<void(const Quelo::MoRef* reference)>;

  // A finished task is withdrawn `retention` after it finished, or sooner when more than `finishedLimit`
  // finished tasks are held (the oldest go first).
  TaskStore(Platform::Clock::duration retention, size_t finishedLimit, Publish publish, Withdraw withdraw);

  // A running task for the operation; its identifier is new.
  Lindrel::Ref<TaskImpl> Create(const std::string& descriptionId);

  // References of the tasks held, oldest first.
  std::vector<Lindrel::Ref<Quelo::MoRef>> List();

  // Withdraws the finished tasks whose time is up.
  void Expire();

 private:
  // The tasks to withdraw, taken out of the list. Under the mutex.
  std::vector<Lindrel::Ref<TaskImpl>> TakeExpired();

  const Platform::Clock::duration retention_;
  const size_t finishedLimit_;
  const Publish publish_;
  const Withdraw withdraw_;
  Platform::Mutex mutex_{"simplend.tasks"};
  std::vector<Lindrel::Ref<TaskImpl>> tasks_;
  uint64_t lastNumber_ = 0;
};

}  // namespace SimPlend
