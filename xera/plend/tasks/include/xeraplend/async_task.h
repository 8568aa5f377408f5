#pragma once

// The provider module's handle on one task of the host agent: the task that the management daemon
// created for a long API operation and whose identifier it passed in. The operation's work reports
// through it (progress, description, final state with result or fault) and the task monitor reads it
// back. The handle owns nothing of the agent's task, which lives on when the handle goes.
//
// The task's reference and stub are made on first use and installed by compare-and-swap, so concurrent
// first calls install one each; the stub goes over the process's host-agent connection with the
// daemon's real-user context. Every call but `GetInfo` with `suppress` and `IsCompleted` throws what the
// stub call throws: `Quelo::Fault::ManagedObjectNotFound::Exception` for a task that has gone, the
// agent's faults for a change it refuses, the connection's failures. Thread-safe; the handle's own lock
// is not taken by these calls.
//
// Live handles are counted, so the module's idle-shutdown monitor keeps the process while a task runs.

#include <cstdint>
#include <string>

#include "kiv/base_types.h"
#include "lindrel/lockable.h"
#include "lindrel/ref.h"
#include "quelo/method_fault.h"

namespace Xera::PyXeraMOProviderUtil {

// The agent's final task states.
inline constexpr int kTaskStateSuccess = static_cast<int>(Kiv::TaskInfo::State::kSuccess);
inline constexpr int kTaskStateError = static_cast<int>(Kiv::TaskInfo::State::kError);

class XeraAsyncTask : public Lindrel::System::LockableObjectImpl {
 public:
  explicit XeraAsyncTask(std::string taskId);
  XeraAsyncTask(const XeraAsyncTask&) = delete;
  XeraAsyncTask& operator=(const XeraAsyncTask&) = delete;
  ~XeraAsyncTask() override;

  const std::string& GetTaskId() const { return taskId_; }
  Quelo::MoRef* GetMoRef();
  // Throws what making the stub throws (no connection, a closed one); the next call tries again.
  Kiv::TaskStub* GetTaskStub();

  void UpdateProgress(int percent);
  void UpdateDescription(Quelo::LocalizableMessage* message);

  // Reads the task's information into `info`. With `suppress`, a `Lindrel::Exception` is logged as a
  // warning and leaves `info` empty instead of propagating.
  void GetInfo(Lindrel::Ref<Kiv::TaskInfo>& info, bool suppress);

  // Moves the task to `state` with the result and fault given (either may be null).
  void SetState(int state, Quelo::Any* result, Quelo::MethodFault* fault);
  // Error when a fault is given, whatever the result; success otherwise.
  void SetResult(Quelo::Any* result, Quelo::MethodFault* fault);
  void SetSuccess(Quelo::Any* result);
  // Error with the fault, and an empty text as result.
  void SetError(Quelo::MethodFault* fault);

  // Whether the task reached success or error. A task that cannot be read counts as completed, so
  // nothing waits for a task that has gone.
  bool IsCompleted();

 private:
  const std::string taskId_;
  Lindrel::Ref<Quelo::MoRef> reference_;
  Lindrel::Ref<Kiv::TaskStub> stub_;
};

// How many task handles exist now.
int32_t GetLiveTaskCount();

}  // namespace Xera::PyXeraMOProviderUtil
