/*
 * Runs entering and leaving maintenance mode as asynchronous tasks. The public calls register a
 * cancel callback and schedule a work item under the provider lock; the work item changes the
 * decommission state, pushes the host configuration and ends the task through FinishTask. A cancel
 * of a decommission under way sets a fault and lets the work item report the outcome, so the
 * task's end matches what happened. The scheduled closures hold references to the provider and the
 * task, because they run after the call that made them has returned.
 */
#include "maintenance_mode.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "decom_faults.h"
#include "kiv/base_types.h"
#include "node_decommission.h"
#include "notification_queue.h"
#include "xeralib/nukctl.h"
#include "xeraplend/task_monitor.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {

namespace {

using P = XeraSystemProvider;
using ObjectLock = std::unique_lock<XeraSystemNukProvider>;

// Searched for as a substring of a task's descriptionId, which is how a cancel tells an entering
// task from a leaving one.
constexpr char kEnterDescriptionId[] = "EnterMaintenanceMode";
constexpr char kExitDescriptionId[] = "ExitMaintenanceMode";

// Compares ids because two references may reach one task through different objects. Two null tasks
// do not match, so the absence of a task never passes for ownership.
bool SameTask(const TaskRef& a, const TaskRef& b) {
  return a != nullptr && b != nullptr && a->GetTaskId() == b->GetTaskId();
}

// What a work item that threw ends its task with: a fault as itself, anything else, the storage-control
// library's failures among them, as a system error.
FaultRef FaultOf(const std::exception& failure) {
  if (const auto* fault = dynamic_cast<const Quelo::MethodFault::Exception*>(&failure)) {
    return FaultRef(fault->GetFault());
  }
  const auto error = Lindrel::MakeRef<Quelo::Fault::SystemError>();
  error->reason = failure.what();
  return FaultRef(error.Get());
}

}  // namespace

MaintenanceMode::MaintenanceMode(XeraSystemNukProvider& provider) : provider_(provider) {}

MaintenanceMode::~MaintenanceMode() = default;

// The callback captures a reference to the provider instead of this, and asks it for the
// MaintenanceMode object only when the cancel arrives.
void MaintenanceMode::RegisterCancelCallback(const TaskRef& task) {
  const Lindrel::Ref<XeraSystemNukProvider> provider(&provider_);
  Xera::PyXeraMOProviderUtil::TaskMonQueueCancelCallback(
      task.Get(), [provider](Xera::PyXeraMOProviderUtil::XeraAsyncTask* cancelled) {
        provider->Maintenance().CancelEMMTaskCallback(TaskRef(cancelled));
      });
}

void MaintenanceMode::EnterMaintenanceMode(const Kiv::Host::MaintenanceSpec* spec, const TaskRef& task) {
  const ObjectLock lock(provider_);
  task->UpdateDescription(MakeKeyMessage("kiv.plend.xeraDecommissioning.enteringMM").Get());
  // Clears a fault left by an earlier step before the new work is scheduled, so that it cannot end
  // this one.
  provider_.NodeDecom().SetNodeDecomFaultLocked({});
  RegisterCancelCallback(task);
  const Lindrel::Ref<XeraSystemNukProvider> provider(&provider_);
  const SetDecomFunction setDecomState = [provider, task](Mode mode, FaultRef& fault) {
    provider->SetDecomState(P::kStateDecommissioned, mode, task, fault);
  };
  // Keeps the spec alive until the work item has run; the const is cast away only to hold the
  // reference.
  const Lindrel::Ref<Kiv::Host::MaintenanceSpec> held(const_cast<Kiv::Host::MaintenanceSpec*>(spec));
  Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper([provider, setDecomState, held, task] {
    provider->Maintenance().EnterMaintenanceModeWork(setDecomState, held.Get(), task);
  });
}

void MaintenanceMode::EnterMaintenanceModeWork(const SetDecomFunction& setDecomState,
                                               const Kiv::Host::MaintenanceSpec* spec, const TaskRef& task) {
  try {
    uint32_t nodes = 0;
    {
      // The lock covers the node count alone. It is released before setDecomState, so this method
      // does not shut out a cancel callback, which needs the same lock, while the decommission
      // runs.
      const ObjectLock lock(provider_);
      Lindrel::Ref<Kiv::Xera::Host::ClusterStatus> status;
      provider_.QueryHostStatus(status);
      // A missing status counts as 0 nodes and the mode is still derived.
      nodes = status != nullptr ? static_cast<uint32_t>(status->GetMemberUuid()->GetSize()) : 0;
    }
    Mode mode = P::kModeNone;
    bool valid = true;
    FaultRef fault;
    // A fault from here skips the decommission; valid then only selects which of the two errors is
    // logged.
    DeriveHostDecommissionMode(spec, nodes, mode, valid, fault, Log());
    if (fault == nullptr) {
      Log().Info("Number of nodes in cluster: %1. Decommission mode: %2", nodes,
                 HostDecommissionModeToString(mode));
      // The fault is passed by reference, so a failed decommission reaches FinishTask without an
      // exception.
      setDecomState(mode, fault);
    } else {
      // As a caught fault's message reads.
      const std::string message = std::unique_ptr<Lindrel::Exception>(fault->CreateException())->what();
      if (!valid) {
        Log().Error("Failed to marshal decommission mode %1: %2", static_cast<int32_t>(mode), message);
      } else {
        Log().Error("Decommission mode %1 unsupported on this host: %2", static_cast<int32_t>(mode), message);
      }
    }
    // Reached with or without a fault; only an exception skips it. The configuration is pushed
    // before the task ends, so the update has been handed over by then.
    NukCtl::Xera::XeraUtil::OnXeraHostEnterMaintenanceMode(nodes);
    PushHostConfig();
    FinishTask(task, fault);
  } catch (const std::exception& failure) {
    Log().Error("Exception happened while running EnterMaintenanceMode: %1", failure.what());
    // The task is finished with what went wrong, not left running for ever.
    FinishTask(task, FaultOf(failure));
  }
}

void MaintenanceMode::ExitMaintenanceMode(const TaskRef& task) {
  const ObjectLock lock(provider_);
  RegisterCancelCallback(task);
  const Lindrel::Ref<XeraSystemNukProvider> provider(&provider_);
  const RecommissionFunction recommission = [provider, task](FaultRef& fault) {
    provider->SetDecomState(P::kStateNotDecommissioned, P::kModeNone, task, fault);
  };
  Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper([provider, recommission, task] {
    provider->Maintenance().ExitMaintenanceModeWork(recommission, task);
  });
}

// Needs neither node count nor mode. A failed recommission comes back in fault, the configuration
// is pushed all the same, and the task ends with that fault.
void MaintenanceMode::ExitMaintenanceModeWork(const RecommissionFunction& recommission, const TaskRef& task) {
  try {
    FaultRef fault;
    recommission(fault);
    PushHostConfig();
    FinishTask(task, fault);
  } catch (const std::exception& failure) {
    Log().Error("Exception happened while running ExitMaintenanceMode: %1", failure.what());
    FinishTask(task, FaultOf(failure));
  }
}

// Takes the lock so that finishing a task and the cancel callback cannot interleave; callers must
// not rely on the task accepting the result, since a refusal is only logged.
void MaintenanceMode::FinishTask(const TaskRef& task, const FaultRef& fault) {
  const ObjectLock lock(provider_);
  try {
    if (fault == nullptr) {
      task->SetSuccess(nullptr);
    } else {
      // If this task's own step is still waiting, its decommission is cancelled before the task
      // fails. The returned kind does not matter here, as the task gets its fault either way.
      CancelOrFailMaintenanceTask(task, false, false);
      task->SetError(fault);
    }
  } catch (const Lindrel::Exception& failure) {
    // A task that the user cancelled meanwhile is final already.
    Log().Warning("Failed to finish task %1: %2", task->GetTaskId(), failure.what());
  }
}

void MaintenanceMode::CancelEMMTaskCallback(const TaskRef& task) {
  Log().Verbose("CancelEMMTaskCallback Start");
  const ObjectLock lock(provider_);
  NodeDecommission& decom = provider_.NodeDecom();
  // Only for this task's own decommission: set at any other time, the fault would end a later step that
  // some other caller began.
  if (SameTask(decom.CallerTaskLocked(), task)) {
    decom.SetNodeDecomFaultLocked(FaultRef(Lindrel::MakeRef<Quelo::Fault::RequestCanceled>().Get()));
  }
  // Without a calling task there is no decommission to cancel, and the task is left as it is.
  if (decom.CallerTaskLocked() == nullptr) {
    Log().Info("EMM Task isn't in progress. Maybe finished?");
  } else if (const Cancelled cancelled = CancelOrFailMaintenanceTask(task, false, false);
             cancelled != Cancelled::kExit) {
    // The work item finishes the task with what the decommission came to: cancelled, or done when the
    // placement daemon finished it first. Finishing it here could report a cancel that did not happen.
    Log().Info("The task %1 ends with its decommission's outcome", task->GetTaskId());
  } else {
    // Only a task that leaves maintenance mode gets here. Nothing was cancelled for it, so it is
    // ended at once; when its work item later tries to finish it, FinishTask catches and logs the
    // refusal.
    try {
      task->SetError(Lindrel::MakeRef<Quelo::Fault::RequestCanceled>().Get());
    } catch (const Lindrel::Exception& failure) {
      Log().Warning("Failed to finish task %1: %2", task->GetTaskId(), failure.what());
    }
  }
  Log().Verbose("CancelEMMTaskCallback Complete");
}

// Returns the kind of task it recognised, or kNothing when the decommission is not this task's to
// end. The callers hold the provider lock, which the Locked calls rely on.
MaintenanceMode::Cancelled MaintenanceMode::CancelOrFailMaintenanceTask(const TaskRef& task, bool enter,
                                                                        bool exit) {
  NodeDecommission& decom = provider_.NodeDecom();
  if (!SameTask(decom.CallerTaskLocked(), decom.DecomTaskLocked())) {
    Log().Info("Decommission isn't triggered by EMM");
    return Cancelled::kNothing;
  }
  // Only the decommission of this task's own step, while it waits for its outcome: a refused second
  // request, or a task whose step is over, must not end another one's.
  if (!decom.StepCancellableLocked(task)) {
    Log().Info("Decommission isn't triggered by this task");
    return Cancelled::kNothing;
  }
  try {
    Lindrel::Ref<Kiv::TaskInfo> info;
    task->GetInfo(info, true);
    if (info == nullptr) {
      Log().Error("Failed to retrieve TaskInfo for %1", task->GetTaskId());
      return Cancelled::kNothing;
    }
    // With both flags false the kind is read from the description; enter is tested first and rules
    // out exit.
    if (!enter && !exit) {
      enter = info->descriptionId.find(kEnterDescriptionId) != std::string::npos;
      exit = !enter && info->descriptionId.find(kExitDescriptionId) != std::string::npos;
    }
    if (enter) {
      Log().Warning("Cancel or fail XERA EnterMaintenanceMode task.");
      // The only branch that cancels anything: for a leaving task the function just logs and
      // reports kExit.
      decom.CancelDecomOpLocked(task);
    } else if (exit) {
      Log().Warning("Cancel or fail XERA ExitMaintenanceMode task.");
    } else {
      Log().Error("The task being cancelled isn't an EMM task: %1", info->descriptionId);
    }
    return enter ? Cancelled::kEnter : exit ? Cancelled::kExit : Cancelled::kNothing;
  } catch (const Quelo::MethodFault::Exception& caught) {
    Log().Error("Cancel XERA EMM Task is failed with error %1", caught.what());
    return Cancelled::kNothing;
  }
}

// A null configuration is not pushed, so listeners keep the last one they were given.
void MaintenanceMode::PushHostConfig() {
  Lindrel::Ref<Kiv::Xera::Host::ConfigInfo> config;
  provider_.GetConfig(config, true, false);
  if (config != nullptr) {
    NotificationQueue::UpdatePlendProperty("config", config.Get());
  }
}

}  // namespace Plendsvc
