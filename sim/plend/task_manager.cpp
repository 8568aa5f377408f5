#include "services.h"

namespace SimPlend {

TaskManagerImpl::TaskManagerImpl(TaskStore& tasks) : Served(kTaskManagerId), tasks_(tasks) {}

void TaskManagerImpl::GetRecentTask(Lindrel::Ref<Quelo::DataArray<Quelo::MoRef>>& result) {
  result = new Quelo::DataArray<Quelo::MoRef>();
  for (const Lindrel::Ref<Quelo::MoRef>& reference : tasks_.List()) {
    result->Append(reference);
  }
}

void TaskManagerImpl::CreateTask(const std::string& descriptionId, Lindrel::Ref<Kiv::TaskInfo>& result) {
  if (descriptionId.empty()) {
    ThrowInvalidArgument("descriptionId");
  }
  tasks_.Create(descriptionId)->GetInfo(result);
}

}  // namespace SimPlend
