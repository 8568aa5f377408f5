#include "xeraplend/async_task.h"

#include <atomic>
#include <utility>

#include "lindrel/exception.h"
#include "lindrel/logger.h"
#include "quelo/primitive.h"
#include "quelo/soap_stub_adapter.h"
#include "xeraplend/plend_connection.h"

namespace Xera::PyXeraMOProviderUtil {
namespace {

std::atomic<int32_t> sLiveTasks{0};

const Lindrel::Service::Logger& Log() { return *Lindrel::Service::Logger::sDefaultLogger; }

}  // namespace

int32_t GetLiveTaskCount() { return sLiveTasks.load(); }

XeraAsyncTask::XeraAsyncTask(std::string taskId) : taskId_(std::move(taskId)) { sLiveTasks.fetch_add(1); }

XeraAsyncTask::~XeraAsyncTask() { sLiveTasks.fetch_sub(1); }

Quelo::MoRef* XeraAsyncTask::GetMoRef() {
  return reference_.GetOrCreate([this] { return Quelo::MakeMoRef(Quelo::GetMoType<Kiv::Task>(), taskId_); });
}

Kiv::TaskStub* XeraAsyncTask::GetTaskStub() {
  return stub_.GetOrCreate([this] {
    XeraMgmt::PlendConnection* connection = XeraMgmt::PlendConnection::GetInstance();
    const Lindrel::Ref<Quelo::ManagedObject> stub =
        connection->CreateAgentStub(Quelo::GetMoType<Kiv::Task>(), taskId_);
    return Lindrel::Ref<Kiv::TaskStub>(Lindrel::NarrowToType<Kiv::TaskStub>(stub.Get()));
  });
}

void XeraAsyncTask::UpdateProgress(int percent) {
  Log().Verbose("Set task %1 progress to %2", taskId_, percent);
  GetTaskStub()->UpdateProgress(percent);
}

void XeraAsyncTask::UpdateDescription(Quelo::LocalizableMessage* message) {
  Log().Verbose("Set task %1 desc to %2", taskId_, message == nullptr ? std::string() : message->key);
  GetTaskStub()->UpdateDescription(message);
}

void XeraAsyncTask::GetInfo(Lindrel::Ref<Kiv::TaskInfo>& info, bool suppress) {
  try {
    GetTaskStub()->GetInfo(info);
  } catch (const Lindrel::Exception& failure) {
    if (!suppress) {
      throw;
    }
    Log().Warning("[%1] Suppress exception for GetInfo: %2", "GetInfo", failure.what());
    info.Reset();
  }
}

void XeraAsyncTask::SetState(int state, Quelo::Any* result, Quelo::MethodFault* fault) {
  Log().Verbose("Set task %1 state to %2", taskId_, state);
  GetTaskStub()->SetState(static_cast<Kiv::TaskInfo::State>(state), result, fault);
}

void XeraAsyncTask::SetResult(Quelo::Any* result, Quelo::MethodFault* fault) {
  SetState(fault != nullptr ? kTaskStateError : kTaskStateSuccess, result, fault);
}

void XeraAsyncTask::SetSuccess(Quelo::Any* result) { SetState(kTaskStateSuccess, result, nullptr); }

void XeraAsyncTask::SetError(Quelo::MethodFault* fault) {
  const Lindrel::Ref<Quelo::Any> empty = Lindrel::MakeRef<Quelo::Primitive<std::string>>("");
  SetState(kTaskStateError, empty, fault);
}

bool XeraAsyncTask::IsCompleted() {
  Lindrel::Ref<Kiv::TaskInfo> info;
  GetInfo(info, true);
  if (info == nullptr) {
    Log().Warning("XeraAsyncTask::IsCompleted failed to retrieve TaskInfo for %1, assuming completed",
                  taskId_);
    return true;
  }
  const int state = static_cast<int>(info->state);
  return state == kTaskStateSuccess || state == kTaskStateError;
}

}  // namespace Xera::PyXeraMOProviderUtil
