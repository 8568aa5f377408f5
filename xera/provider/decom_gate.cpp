#include "decom_gate.h"

#include "kiv/base_types.h"
#include "status/return_status.h"

namespace Plendsvc {

DecomGate::DecomGate(XeraSystemNukProvider& provider) : provider_(provider) {}

DecomGate::~DecomGate() = default;

bool DecomGate::BeginDecomOperation(const TaskRef& task, FaultRef& fault) {
  if (!inProgress_) {
    inProgress_ = true;
    return true;
  }
  provider_.GetLogger().Error("Another decommission operation already in progress");
  auto busy = Lindrel::MakeRef<Quelo::Fault::SystemError>();
  busy->reason = NUK_ReturnStatusToString(NUK_EALREADY);
  // Without a task too, so that a refusal never reads as success.
  fault = busy;
  if (task) {
    task->UpdateProgress(100);
  }
  return false;
}

void DecomGate::EndDecomOperation() { inProgress_ = false; }

bool DecomGate::InProgress() const { return inProgress_; }

}  // namespace Plendsvc
