#include "task_work.h"

#include <exception>
#include <utility>

#include "module_state.h"
#include "pybrel/fault.h"
#include "xeraplend/async_task.h"
#include "xeraplend/work_items.h"

namespace Xera::MoProvider {

Plendsvc::FaultRef FaultOfException(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Quelo::MethodFault::Exception& fault) {
    return fault.GetFault();
  } catch (const std::exception& other) {
    return Pybrel::MakeRuntimeFault(Pybrel::DescribeException(other));
  } catch (...) {
    return Pybrel::MakeRuntimeFault("unknown exception");
  }
}

void RunTaskOperation(Plendsvc::XeraSystemProvider& provider, const Plendsvc::TaskRef& task,
                      const TaskOperation& operation, TaskEnd end) {
  const Lindrel::Service::Logger& log = ModuleState::Get().Log();
  Lindrel::Ref<Quelo::Any> result;
  Plendsvc::FaultRef fault;
  try {
    operation(provider, task, result, fault);
  } catch (...) {
    fault = FaultOfException(std::current_exception());
    result = nullptr;
    log.Error("Task %1 failed: %2", task->GetTaskId(), fault);
    end = TaskEnd::kSuccessOrError;
  }
  if (end == TaskEnd::kByOperation) {
    return;
  }
  try {
    Plendsvc::RefreshXeraDatastore();
  } catch (...) {
    // The push logs its own failures; one that escapes it must not keep the task from finishing.
    log.Warning("Got exception in RefreshXeraDatastore(): %1", FaultOfException(std::current_exception()));
  }
  if (end == TaskEnd::kResult) {
    task->SetResult(result, fault);
  } else if (fault != nullptr) {
    task->SetError(fault);
  } else {
    task->SetSuccess(result);
  }
}

void PostTaskOperation(const std::string& taskId, TaskOperation operation, TaskEnd end) {
  const Lindrel::Ref<Plendsvc::XeraSystemProvider> provider = ModuleState::Get().ProviderRef();
  if (provider == nullptr) {
    ModuleState::Get().Provider();  // throws the reason
  }
  const Plendsvc::TaskRef task = Lindrel::MakeRef<Xera::PyXeraMOProviderUtil::XeraAsyncTask>(taskId);
  Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper([provider, task, operation = std::move(operation), end] {
    RunTaskOperation(*provider, task, operation, end);
  });
}

}  // namespace Xera::MoProvider
