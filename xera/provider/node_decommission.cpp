// The node decommission state machine: one step, its heartbeat and abort, cancellation, evacuation,
// recommission and the restore of the persisted state.

#include "node_decommission.h"

#include <chrono>
#include <mutex>

#include "base/clock.h"
#include "base/scope_guard.h"
#include "config_cache.h"
#include "decom_entries.h"
#include "decom_gate.h"
#include "kiv/base_types.h"
#include "quelo/primitive.h"
#include "xeralib/nukctl.h"
#include "xeraplend/task_monitor.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {

namespace {

using P = XeraSystemProvider;
using ObjectLock = std::unique_lock<XeraSystemNukProvider>;

// The same ten seconds as kHeartbeatPeriodSeconds. The two must change together, because the timer
// runs on this value while the log text and the limit count missed runs in the other.
constexpr int64_t kAbortTimerPeriod = 10'000'000;  // µs
constexpr uint32_t kHeartbeatPeriodSeconds = 10;
constexpr uint32_t kHeartbeatLimitSeconds = 1800;
constexpr uint32_t kCancelWaitSeconds = 30;
constexpr uint32_t kCancelWaitLimitSeconds = 1800;
constexpr int64_t kCancelRetryDelay = 10'000'000;  // µs
// The cluster's disks can take a cancel request from this format on, when the feature says so too.
constexpr uint32_t kCancelDiskVersion = 6;
constexpr int32_t kProgressDone = 100;
constexpr int32_t kProgressRunningCap = 99;
// Bytes to MiB, as the progress message counts them.
constexpr unsigned kMiBShift = 20;

const char* Text(NUK_ReturnStatus status) { return NUK_ReturnStatusToString(status); }

// Codes 0, 5 to 7 and everything from 9 up are refused; CancelDecomOpLocked then has to choose
// another way to end the decommission.
bool IsCancellableCode(uint32_t code) { return (code >= 1 && code <= 4) || code == 8; }

// Tasks are compared by id because a cancel callback builds a new TaskRef from a raw pointer. A
// null on either side never matches, so a step that was started without a task cannot be claimed
// by a cancel that has none.
bool SameTask(const TaskRef& a, const TaskRef& b) {
  return a != nullptr && b != nullptr && a->GetTaskId() == b->GetTaskId();
}

FaultRef NewTimedout() { return FaultRef(Lindrel::MakeRef<Kiv::Fault::Timedout>().Get()); }
FaultRef NewRequestCanceled() { return FaultRef(Lindrel::MakeRef<Quelo::Fault::RequestCanceled>().Get()); }

// A failed precheck's fault tells what the placement daemon's audit report found short.
void DescribeShortfall(const std::string& auditReport, Quelo::MethodFault& fault) {
  int32_t numOfNewNode = 0;
  int32_t capacityNeededByNewNodeInGB = 0;
  int32_t capacityNeededByExistingNodeInGB = 0;
  std::string detail;
  // A report that cannot be parsed leaves the fault as it was, so the caller still gets the plain
  // precheck failure.
  if (NukCtl::Xera::XeraUtil::ParseAuditReport(auditReport, numOfNewNode, capacityNeededByNewNodeInGB,
                                               capacityNeededByExistingNodeInGB, detail)) {
    PrecheckFaultFromAuditReport(numOfNewNode, capacityNeededByNewNodeInGB, capacityNeededByExistingNodeInGB,
                                 detail, fault);
  }
}

}  // namespace

NodeDecommission::NodeDecommission(XeraSystemNukProvider& provider) : provider_(provider) {}

NodeDecommission::~NodeDecommission() {
  if (abortTimer_ != nullptr) {
    abortTimer_->Cancel();
  }
  if (timeoutTimer_ != nullptr) {
    timeoutTimer_->Cancel();
  }
}

// Runs one step behind the gate. The lock is held only to enter and to leave, because the step
// waits for its outcome and the heartbeats, timers and cancels that arrive meanwhile need the same
// mutex. A refused call returns before the guard exists, so it cannot open the gate that another
// operation holds.
void NodeDecommission::SetDecomState(State state, Mode mode, const TaskRef& task, FaultRef& fault) {
  {
    const ObjectLock lock(provider_);
    if (!provider_.Gate().BeginDecomOperation(task, fault)) {
      return;
    }
    callerTask_ = task;
  }
  // Whatever the step throws, the gate opens again: otherwise every later decommission is refused.
  const Platform::ScopeGuard end([this] {
    const ObjectLock lock(provider_);
    provider_.Gate().EndDecomOperation();
    callerTask_.Reset();
  });
  SetDecomStateInt(state, mode, task, fault);
}

// Claims the step for one caller. EvacuateNode reaches the step without passing the gate in
// SetDecomState, so this flag is what keeps two steps apart. A refusal leaves the fields of the
// running step untouched and names that step's task in the fault, if it has one.
bool NodeDecommission::BeginStepLocked(const TaskRef& task, FaultRef& fault) {
  if (stepRunning_) {
    Log().Error("Another decommission operation already in progress");
    // The caller hears of the refusal whether or not it gave a task.
    fault = MakeDecomFault(NUK_EALREADY, decomTask_ != nullptr ? decomTask_->GetMoRef() : nullptr);
    if (task != nullptr) {
      task->UpdateProgress(kProgressDone);
    }
    return false;
  }
  stepRunning_ = true;
  // The number identifies this step to a delayed cancel: CancelDecomOpRetry does nothing once the
  // number has moved on.
  ++step_;
  // These two flags are cleared when a step begins, not when it ends, so the timeout can still see
  // after the end that the outcome was settled.
  stepCancelled_ = false;
  outcomeSettled_ = false;
  decomTask_ = task;
  return true;
}

// Gathers what the step decides on: the tasks whose descriptions show progress, this node's state
// and mode, and the cluster's state. It must follow BeginStepLocked, since EndStep, which clears
// the task fields again, runs only for a step that began.
void NodeDecommission::ReadStepStartLocked(State& current, Mode& currentMode, State& cluster) {
  maintenanceTask_ = FindRecentTask(Log(), kEnterMaintenanceModeTaskType);
  evacuationTask_ = FindRecentTask(Log(), kEvacuateNodeTaskType);
  DecomEntries& entries = provider_.DecomEntryStore();
  entries.ResetContexts();
  entries.GetDecomStateInt(current, &currentMode, nullptr);
  entries.GetClusterDecomState(cluster);
}

// With XERA disabled a step ends at once and without a fault, even when a decommission was asked
// for. A recommission still clears the persisted state, so that RestoreDecomState does not bring
// an old decommission back once XERA is enabled.
bool NodeDecommission::EndedWhileDisabled(State state, const TaskRef& task) {
  const ObjectLock lock(provider_);
  if (provider_.Config().IsXeraEnabled()) {
    return false;
  }
  Log().Info("XERA not enabled");
  if (state == P::kStateNotDecommissioned) {
    Log().Info("Turning off persisted decommissioning state in kyr.conf");
    PersistDecomStateLocked(P::kStateNotDecommissioned, P::kModeNone, 0);
  }
  if (task != nullptr) {
    task->UpdateProgress(kProgressDone);
  }
  return true;
}

void NodeDecommission::SetDecomStateInt(State state, Mode mode, const TaskRef& task, FaultRef& fault) {
  NUK_ReturnStatus status = NUK_OK;
  FaultRef stepFault;
  bool began = false;
  // The end of a step runs on every path once it began, so that its fields never outlive it.
  Platform::ScopeGuard end([this, &began, &status] {
    // `began` is captured by reference and stays false for a refused call; otherwise the refused
    // call would end the step that another caller is running.
    if (began) {
      EndStep(status);
    }
  });
  try {
    const XeraTessrUtil::TessrUtil scope;
    if (EndedWhileDisabled(state, task)) {
      return;
    }
    State current = P::kStateNotDecommissioned;
    Mode currentMode = P::kModeNone;
    State cluster = P::kStateNotDecommissioned;
    {
      const ObjectLock lock(provider_);
      // Claimed before anything can throw, so that the end of the step releases it on every path.
      began = BeginStepLocked(task, fault);
      if (!began) {
        return;
      }
      ReadStepStartLocked(current, currentMode, cluster);
    }
    Log().Info("newState: %1 newMode: %2", HostDecommissionStateToString(state),
               HostDecommissionModeToString(mode));

    std::string auditReport;
    // The reset is short and runs under the lock. Decommission is called without it, because it
    // may sleep for minutes while another node's cancel finishes, and takes the lock itself for
    // each access.
    if (state == P::kStateNotDecommissioned) {
      const ObjectLock lock(provider_);
      status = ResetDecomEntry(current);
    } else if (state == P::kStateDecommissioned) {
      status = Decommission(mode, current, currentMode, cluster);
    } else {
      status = NUK_BAD_PARAM;
      Log().Error("Invalid state specified: %1", static_cast<int32_t>(state));
    }

    // NUK_EINPROGRESS is the only result that leads to a wait. A decommission that returns NUK_OK
    // found the node already decommissioned in the same mode, so it neither waits nor persists
    // anything. For a recommission NUK_OK also covers a node that had nothing to undo, and the
    // cleared state is persisted all the same.
    if (state == P::kStateNotDecommissioned && status == NUK_OK) {
      PersistDecomState(P::kStateNotDecommissioned, P::kModeNone, 0);
    } else if (state == P::kStateDecommissioned && status == NUK_EINPROGRESS) {
      status = AwaitOutcome(mode, auditReport);
    }

    {
      const ObjectLock lock(provider_);
      // The running task is named only for NUK_EALREADY, and it has to be read under the lock
      // before EndStep resets it.
      stepFault = MakeDecomFault(
          status, status == NUK_EALREADY && decomTask_ != nullptr ? decomTask_->GetMoRef() : nullptr);
    }
    if (stepFault != nullptr && !auditReport.empty()) {
      DescribeShortfall(auditReport, *stepFault);
    }
  } catch (const Quelo::MethodFault::Exception& caught) {
    // Method faults thrown anywhere in the step, including those of a cancel or a timed-out wait,
    // become the step's fault here. Exceptions of other types leave the method, and the guard then
    // ends the step.
    Log().Error("Failed to set decommission state: %1", caught.what());
    status = NUK_FAILURE;
    stepFault = caught.GetFault();
  }
  if (began) {
    // The step ends before its task hears of it, so that no late heartbeat reports over the end.
    end.Dismiss();
    EndStep(status);
  }
  // A fault without a begun step means that something threw before the claim; the task must still
  // reach 100. The refused and the XERA-disabled cases have returned already, with their progress
  // reported where they were detected.
  if (task != nullptr && (began || stepFault != nullptr)) {
    try {
      task->UpdateProgress(kProgressDone);
    } catch (const Lindrel::Exception& failure) {
      // A task that cannot be updated is only logged, so that the step's own fault still reaches
      // the caller below.
      Log().Warning("Failed to report the end to task %1: %2", task->GetTaskId(), failure.what());
    }
  }
  // The caller hears of a failure whether or not it gave a task.
  if (stepFault != nullptr) {
    fault = stepFault;
  }
}

// The stored fault is tested first, so a wait that ran out reports Timedout even when the step was
// cancelled as well. Both throws are turned into the step's fault by SetDecomStateInt.
void NodeDecommission::ThrowIfStepEndedLocked() {
  if (nodeDecomFault_ != nullptr) {
    nodeDecomFault_->Throw();
  }
  if (stepCancelled_) {
    NewRequestCanceled()->Throw();
  }
}

NUK_ReturnStatus NodeDecommission::Decommission(Mode mode, State& current, Mode& currentMode, State cluster) {
  DecomEntries& entries = provider_.DecomEntryStore();
  uint32_t waited = 0;
  // Another node's cancel or clean-up has to finish before this node may start. The limit is
  // tested before each sleep: with 30 seconds a round, `waited` = 1800 still sleeps once more, and
  // the round that starts at 1830 throws Timedout. A cancel is noticed at the same place, so it
  // can take up to one sleep to act.
  while (cluster == P::kStateCancellingOrCleaning) {
    {
      const ObjectLock lock(provider_);
      if (waited > kCancelWaitLimitSeconds) {
        nodeDecomFault_ = NewTimedout();
      }
      ThrowIfStepEndedLocked();
    }
    Log().Info("Decommission cancel is ongoing, retry after %1 seconds", kCancelWaitSeconds);
    Platform::Clock::SleepFor(std::chrono::seconds(kCancelWaitSeconds));
    {
      const ObjectLock lock(provider_);
      // The node's own state is read again as well, because StartDecomEntry below compares against
      // it and the values from the start of the step may be long out of date.
      entries.GetDecomStateInt(current, &currentMode, nullptr);
      Log().Info("Current state: %1, current mode: %2", static_cast<int32_t>(current),
                 static_cast<int32_t>(currentMode));
      State now = cluster;
      entries.GetClusterDecomState(now);
      if (now != P::kStateCancellingOrCleaning) {
        Log().Info("Cluster state changed to %1.", static_cast<int32_t>(now));
      }
      cluster = now;
      ReportProgressLocked();
    }
    waited += kCancelWaitSeconds;
  }
  const ObjectLock lock(provider_);
  // A step cancelled, or timed out, while it waited for another node must not start one now.
  if (waited > 0) {
    ThrowIfStepEndedLocked();
  } else if (stepCancelled_) {
    NewRequestCanceled()->Throw();
  }
  const NUK_ReturnStatus status = StartDecomEntry(mode, current, currentMode);
  if (status == NUK_EINPROGRESS) {
    Log().Verbose("Scheduling DecomAbortTimer");
    // Armed under the same lock as the entry's update. OnDecomProgress restarts only a timer that
    // exists, so a heartbeat that came between the two would otherwise find none.
    ArmAbortTimerLocked();
  }
  return status;
}

NUK_ReturnStatus NodeDecommission::AwaitOutcome(Mode mode, std::string& auditReport) {
  DecomEntries& entries = provider_.DecomEntryStore();
  // Waits without the lock, so that heartbeats, cancels and the evacuation timeout can act on the
  // step meanwhile.
  NUK_ReturnStatus status = entries.WaitForDecomCompletion();
  if (status == NUK_OK) {
    const ObjectLock lock(provider_);
    // A cancel may have ended the decommission since the daemon finished it: the entry decides.
    State state = P::kStateNotDecommissioned;
    Mode found = P::kModeNone;
    uint32_t version = 0;
    entries.GetDecomStateInt(state, &found, &version);
    if (state == P::kStateDecommissioned) {
      // Persisting and settling happen under the lock that covered the read. A cancel therefore
      // comes either before the read, and is seen as NUK_ABORTED, or after the outcome, when
      // StepCancellableLocked refuses it.
      PersistDecomStateLocked(P::kStateDecommissioned, mode, version);
      outcomeSettled_ = true;
      return NUK_OK;
    }
    status = NUK_ABORTED;
  }
  {
    const ObjectLock lock(provider_);
    // A failure is an outcome too. It is settled before the clean-up, so that a late timeout or
    // task cancel does not start a second one.
    outcomeSettled_ = true;
  }
  Log().Error("Decommissioning was started, but did not complete: %1. Cleaning up", Text(status));
  bool cancelUnderWay = false;
  {
    FoundDecomEntry found;
    if (entries.FindNodeDecomEntry(found) == NUK_OK) {
      if (status == NUK_NO_RESOURCES) {
        Log().Info("Decommission precheck failed, not enough resources. decomState: %1",
                   found.record.decomState);
        // The text is copied while `found` is in scope; the fault is built from the copy after the
        // step's entry may have been reset.
        if (found.record.auditReport != nullptr && found.record.auditReport[0] != '\0') {
          auditReport = found.record.auditReport;
          Log().Info("Audit report: %1", auditReport);
        }
      }
      // Above 8 a cancel already owns the entry and finishes it, so it is left alone. For a state
      // up to 8, or when no entry was found, the reset below runs.
      cancelUnderWay = found.record.decomState > 8;
    }
  }
  if (!cancelUnderWay) {
    const ObjectLock lock(provider_);
    // kStateInProgress is passed to force the write, as ResetDecomEntry writes nothing for a node
    // that is not decommissioned. Its result is dropped: the caller needs the failure that led
    // here, not that of the clean-up.
    ResetDecomEntry(P::kStateInProgress);
  }
  return status;
}

// Releases the step and what it displayed. Each description is cleared in its own try, so a task
// that refuses the update stops neither the other one nor the release of stepRunning_, without
// which every later step would be refused.
void NodeDecommission::EndStep(NUK_ReturnStatus status) {
  const ObjectLock lock(provider_);
  for (const TaskRef& task : {maintenanceTask_, evacuationTask_}) {
    if (task == nullptr) {
      continue;
    }
    try {
      task->UpdateDescription(MakeKeyMessage("kiv.plend.xeraDecommissioning.emptyDescription").Get());
    } catch (const Lindrel::Exception& failure) {
      Log().Warning("Failed to clear the task's description: %1", failure.what());
    }
  }
  maintenanceTask_.Reset();
  evacuationTask_.Reset();
  decomTask_.Reset();
  nodeDecomFault_.Reset();
  if (abortTimer_ != nullptr) {
    CancelAbortTimerLocked();
  }
  stepRunning_ = false;
  Log().Info("Complete. Status: %1", Text(status));
}

// Only a decommissioned or in-progress node has an entry to undo. A node that is not
// decommissioned gives NUK_OK without a write, which makes a repeated recommission harmless, and
// other states give NUK_BAD_PARAM.
NUK_ReturnStatus NodeDecommission::ResetDecomEntry(State current) {
  NUK_ReturnStatus status = NUK_OK;
  switch (current) {
    case P::kStateDecommissioned:
    case P::kStateInProgress:
      status = provider_.DecomEntryStore().UpdateDecomEntry(kTessrDecomNone, P::kModeNone, 0);
      break;
    case P::kStateNotDecommissioned:
      break;
    default:
      Log().Error("Invalid state specified: %1", static_cast<int32_t>(current));
      status = NUK_BAD_PARAM;
      break;
  }
  Log().Info("Complete. Status: %1", Text(status));
  return status;
}

NUK_ReturnStatus NodeDecommission::StartDecomEntry(Mode mode, State current, Mode currentMode) {
  NUK_ReturnStatus status = NUK_OK;
  // The same mode again starts nothing new: a finished decommission gives NUK_OK, and a running
  // one gives NUK_EINPROGRESS, so the caller waits for it. Any other state with an equal mode is a
  // bad parameter, for example kModeNone asked of a node that has no decommission. A different
  // mode writes a new request even while one is running.
  if (currentMode == mode) {
    status = current == P::kStateDecommissioned ? NUK_OK
             : current == P::kStateInProgress   ? NUK_EINPROGRESS
                                                : NUK_BAD_PARAM;
  } else {
    status = provider_.DecomEntryStore().UpdateDecomEntry(kTessrDecomRequested, mode, 0);
    if (status == NUK_OK) {
      status = NUK_EINPROGRESS;
    }
  }
  Log().Info("Complete. Status: %1", Text(status));
  return status;
}

// A heartbeat. Cancelling and arming again gives the daemon a full new period and sets the count
// of missed ones to zero. Without a timer there is nothing to extend, so only the progress is
// reported.
void NodeDecommission::OnDecomProgress() {
  const ObjectLock lock(provider_);
  if (!stepRunning_) {
    return;
  }
  if (abortTimer_ != nullptr) {
    CancelAbortTimerLocked();
    ArmAbortTimerLocked();
  }
  ReportProgressLocked();
}

void NodeDecommission::ArmAbortTimerLocked() {
  // Each timer run carries the number it was armed with. If run 5 is already on its way when a
  // heartbeat arrives, the cancel moves the number to 6 and the new arming to 7, so run 5 finds a
  // mismatch and returns. The captured reference keeps the provider alive until the run.
  const uint64_t arming = ++abortArming_;
  const Lindrel::Ref<XeraSystemNukProvider> provider(&provider_);
  Xera::PyXeraCommonUtil::ScheduleTimerWrapper(
      [provider, arming] { provider->NodeDecom().DecomAbortTimer(arming); }, kAbortTimerPeriod, abortTimer_);
}

void NodeDecommission::CancelAbortTimerLocked() {
  if (abortTimer_ != nullptr) {
    abortTimer_->Cancel();
    abortTimer_.Reset();
  }
  ++abortArming_;  // a run that could not be stopped does nothing
  missedHeartbeats_ = 0;
}

void NodeDecommission::DecomAbortTimer(uint64_t arming) {
  Log().Info("In DecomAbortTimer");
  const ObjectLock lock(provider_);
  if (arming != abortArming_) {
    return;
  }
  const XeraTessrUtil::TessrUtil scope;
  const Lindrel::Ref<TESSRContext> context = provider_.DecomEntryStore().MakeTemporaryContext();
  Log().Info("Didn't get decom heartbeat for %1 seconds", kHeartbeatPeriodSeconds * (missedHeartbeats_ + 1));
  ++missedHeartbeats_;
  // With ten seconds a run, the 180th miss in a row gives 1800 and still arms the timer again; the
  // 181st gives 1810 and aborts the decommission.
  if (missedHeartbeats_ * kHeartbeatPeriodSeconds <= kHeartbeatLimitSeconds) {
    const uint32_t missed = missedHeartbeats_;
    ArmAbortTimerLocked();
    missedHeartbeats_ = missed;
  } else {
    missedHeartbeats_ = 0;
    abortTimer_.Reset();
    ++abortArming_;
    Log().Error("PRAX did not report decommissioning progress for %1 seconds Aborting operation",
                kHeartbeatLimitSeconds);
    nodeDecomFault_ = NewTimedout();
    // Writing the entry back to none is what ends the decommission. As in CancelDecomOpLocked, the
    // write uses a temporary context of its own.
    const NUK_ReturnStatus status =
        provider_.DecomEntryStore().UpdateDecomEntryInt(kTessrDecomNone, P::kModeNone, 0, *context);
    if (status != NUK_OK) {
      Log().Error("Failed to update decommission state: %1", Text(status));
    }
  }
  ReportProgressLocked();
}

void NodeDecommission::ReportProgressLocked() {
  for (const TaskRef& task : {maintenanceTask_, evacuationTask_}) {
    if (task == nullptr) {
      continue;
    }
    // Caught for each task, so that a failure with one does not keep the progress from the other.
    try {
      GetDecomProgress(task);
    } catch (const Lindrel::Exception& failure) {
      Log().Warning("Failed to report decommission progress: %1", failure.what());
    }
  }
}

void NodeDecommission::GetDecomProgress(const TaskRef& task) {
  TessrDecomStateEntry record{};
  if (provider_.DecomEntryStore().ReadNodeDecomEntry(record) != NUK_OK) {
    Log().Warning("Error occurred when finding node decom entry");
    return;
  }
  const auto evacuated = static_cast<int32_t>(record.numObjectsEvacuated);
  const auto total = static_cast<int32_t>(record.totalObjectstoEvacuate);
  // The difference is taken before the shift: 10 MiB in total with 4 MiB remaining is shown as 6
  // of 10.
  const auto bytesEvacuated =
      static_cast<int64_t>((record.totalBytesToSync - record.bytesToSyncRemaining) >> kMiBShift);
  const auto totalBytes = static_cast<int64_t>(record.totalBytesToSync >> kMiBShift);
  const auto message = MakeKeyMessage("kiv.plend.xeraDecommissioning.progress");
  AddArgument(*message, "numObjectsEvacuated", evacuated);
  AddArgument(*message, "totalObjectsToEvacuate", total);
  AddArgument(*message, "bytesEvacuated", bytesEvacuated);
  AddArgument(*message, "totalBytesToSync", totalBytes);
  Log().Info("Objects Evacuated: %1 of %2, Data Evacuated: %3 MB of %4 MB", evacuated, total, bytesEvacuated,
             totalBytes);
  if (task != nullptr) {
    task->UpdateDescription(message.Get());
  }
  // A running step shows at most 99, whatever the entry says, because 100 is reported only when
  // the step ends; 57 stays 57, while 100 and 250 become 99. The description goes to the task
  // passed in, the percentage to the task of the step.
  const int32_t progress = record.progress >= static_cast<uint32_t>(kProgressDone)
                               ? kProgressRunningCap
                               : static_cast<int32_t>(record.progress);
  if (decomTask_ != nullptr) {
    decomTask_->UpdateProgress(progress);
  }
  Log().Info("Updated task progress: %1", progress);
}

// Runs a decommission with an optional time limit; zero or a negative limit means none. The cancel
// callback and the timer are set up before the step because the step blocks until its outcome.
void NodeDecommission::EvacuateNode(Mode mode, int32_t timeoutSeconds, const TaskRef& task, FaultRef& fault) {
  CheckDecomState(P::kStateNotDecommissioned, fault);
  if (fault != nullptr) {
    return;
  }
  const Lindrel::Ref<XeraSystemNukProvider> provider(&provider_);
  if (task != nullptr) {
    // Only a cancel of this evacuation's own step, before its outcome, cancels anything: a later one
    // would end a decommission that the task reports as done.
    Xera::PyXeraMOProviderUtil::TaskMonQueueCancelCallback(
        task.Get(), [provider](Xera::PyXeraMOProviderUtil::XeraAsyncTask* cancelled) {
          NodeDecommission& self = provider->NodeDecom();
          const ObjectLock lock(*provider);
          if (self.StepCancellableLocked(TaskRef(cancelled))) {
            self.CancelDecomOpLocked(TaskRef(cancelled));
          }
        });
  }
  {
    const ObjectLock lock(provider_);
    timedOut_ = false;
    if (timeoutSeconds > 0) {
      if (timeoutTimer_ != nullptr) {
        timeoutTimer_->Cancel();
        timeoutTimer_.Reset();
      }
      const uint64_t arming = ++timeoutArming_;
      Xera::PyXeraCommonUtil::ScheduleTimerWrapper(
          [provider, arming] { provider->NodeDecom().DecomTimedOut(arming); },
          static_cast<int64_t>(timeoutSeconds) * 1'000'000, timeoutTimer_);
    }
  }
  const Platform::ScopeGuard disarm([this] {
    const ObjectLock lock(provider_);
    if (timeoutTimer_ != nullptr) {
      timeoutTimer_->Cancel();
      timeoutTimer_.Reset();
    }
    // Raised even when no timer is left, so that a timeout run already waiting for the lock sees
    // that its evacuation is over.
    ++timeoutArming_;
  });
  FaultRef stepFault;
  SetDecomStateInt(P::kStateDecommissioned, mode, task, stepFault);
  // Declared after the disarm guard, so it is released before that guard runs and takes the mutex.
  const ObjectLock lock(provider_);
  // The timeout is tested first: it works by cancelling the decommission, so the step's own fault
  // would only tell of the cancel.
  if (timedOut_) {
    fault = NewTimedout();
    timedOut_ = false;
  } else if (stepFault != nullptr) {
    fault = UnwrapDecomFault(stepFault);
  }
}

void NodeDecommission::DecomTimedOut(uint64_t arming) {
  const ObjectLock lock(provider_);
  if (arming != timeoutArming_) {
    return;  // its evacuation is over
  }
  Log().Warning("Node decommission operation timed-out");
  timeoutTimer_.Reset();
  if (outcomeSettled_) {
    return;  // the step has its outcome: nothing is left to time out
  }
  timedOut_ = true;
  // The cancel does not check the task, it only hands it on to a retry, so an empty one is enough
  // here.
  CancelDecomOpLocked({});
}

// Only a fully decommissioned node is accepted; one still in progress gets the bad-parameter
// fault. Unlike EvacuateNode, this goes through the gate.
void NodeDecommission::RecommissionNode(const TaskRef& task, FaultRef& fault) {
  CheckDecomState(P::kStateDecommissioned, fault);
  if (fault != nullptr) {
    return;
  }
  FaultRef stepFault;
  SetDecomState(P::kStateNotDecommissioned, P::kModeNone, task, stepFault);
  if (stepFault != nullptr) {
    fault = UnwrapDecomFault(stepFault);
  }
}

// Leaves `fault` alone when the state matches. Both callers test it afterwards, so a fault that
// was set before the call stops them just as a mismatch does.
void NodeDecommission::CheckDecomState(State expected, FaultRef& fault) {
  const ObjectLock lock(provider_);
  State current = P::kStateNotDecommissioned;
  Mode mode = P::kModeNone;
  GetDecomState(current, mode);
  if (current == expected) {
    return;
  }
  const FaultRef invalid = MakeDecomFault(NUK_BAD_PARAM);
  const auto message = MakeKeyMessage("kiv.plend.xeraDecommissioning.badParam");
  AddArgument(*message, "expected", std::string(HostDecommissionStateToString(expected)));
  AddArgument(*message, "current", std::string(HostDecommissionStateToString(current)));
  // The general bad-parameter text is replaced with one that names the expected and the current
  // state.
  SetOnlyMessage(*invalid, message.Get());
  fault = UnwrapDecomFault(invalid);
}

bool NodeDecommission::StepCancellableLocked(const TaskRef& task) const {
  return stepRunning_ && !outcomeSettled_ && SameTask(decomTask_, task);
}

void NodeDecommission::CancelDecomOp(const TaskRef& task) {
  const ObjectLock lock(provider_);
  CancelDecomOpLocked(task);
}

void NodeDecommission::CancelDecomOpRetry(const TaskRef& task, uint64_t step) {
  const ObjectLock lock(provider_);
  // If step 7 was cancelled and step 8 has begun by the time the retry runs, the retry must not
  // end step 8.
  if (step != step_) {
    Log().Info("A newer decommission has begun; the earlier cancel is dropped");
    return;
  }
  CancelDecomOpLocked(task);
}

void NodeDecommission::CancelDecomOpLocked(const TaskRef& task) {
  const XeraTessrUtil::TessrUtil scope;
  DecomEntries& entries = provider_.DecomEntryStore();
  const Lindrel::Ref<TESSRContext> context = entries.MakeTemporaryContext();
  Log().Warning("Canceling in-progress node decommissioning operation");
  if (stepRunning_) {
    // This flag is what stops a step that still waits for another node in Decommission and has no
    // entry of its own to reset.
    stepCancelled_ = true;
  }
  TessrDecomStateEntry record{};
  const bool found = entries.ReadNodeDecomEntry(record) == NUK_OK;
  Log().Info("Current decom state: %1", found ? static_cast<int64_t>(record.decomState) : -1);
  NUK_ReturnStatus status = NUK_OK;
  // A cancel request is written only when the state allows it, the version is above
  // kCancelDiskVersion, so 7 passes and 6 does not, and the feature is on. If any of these fails
  // and no cancel is under way, the entry is set straight to none.
  if (found && IsCancellableCode(record.decomState) &&
      NukCtl::Xera::XeraUtil::GetMaxDiskVersionInCluster() > kCancelDiskVersion &&
      NukCtl::Xera::XeraUtil::IsXeraFeatureEnabled(NukCtl::Xera::XERAFeature::kDecommissionCancel)) {
    status = entries.UpdateDecomEntryInt(kTessrDecomCancelRequested, P::kModeNone, 0, *context);
  } else if (found && (record.decomState == kTessrDecomCancelRequested ||
                       record.decomState == kTessrDecomCancelCleaning)) {
    Log().Info("Decom state: %1, waiting for cleanup state change to failed", record.decomState);
    // The retry belongs to this decommission: one that begins meanwhile is not cancelled by it.
    const Lindrel::Ref<XeraSystemNukProvider> provider(&provider_);
    // The timer's handle is not kept, so nothing can stop the retry later; the step number is what
    // makes it void. A retry that finds the clean-up still running schedules the next one, ten
    // seconds on.
    const uint64_t step = step_;
    Lindrel::Ref<Lindrel::System::ScheduledItem> item;
    Xera::PyXeraCommonUtil::ScheduleTimerWrapper(
        [provider, task, step] { provider->NodeDecom().CancelDecomOpRetry(task, step); }, kCancelRetryDelay,
        item);
  } else {
    status = entries.UpdateDecomEntryInt(kTessrDecomNone, P::kModeNone, 0, *context);
  }
  if (status != NUK_OK) {
    Log().Error("Failed to update decommission state: %1", Text(status));
    // When the entry could not be changed, the persisted state stays as it is too, so the two do
    // not drift apart.
    return;
  }
  PersistDecomStateLocked(P::kStateNotDecommissioned, P::kModeNone, 0);
}

// Takes no lock itself; CheckDecomState calls it with the object mutex held.
void NodeDecommission::GetDecomState(State& state, Mode& mode) {
  const XeraTessrUtil::TessrUtil scope;
  provider_.DecomEntryStore().GetDecomStateInt(state, &mode, nullptr);
}

bool NodeDecommission::IsDecommissionInProgress() {
  const XeraTessrUtil::TessrUtil scope;
  // Asked first, so that the entries are not read at all while XERA is disabled.
  if (!provider_.Config().IsXeraEnabled()) {
    return false;
  }
  State state = P::kStateNotDecommissioned;
  provider_.DecomEntryStore().GetDecomStateInt(state, nullptr, nullptr);
  return state == P::kStateInProgress;
}

void NodeDecommission::RestoreDecomState() {
  if (!provider_.Config().IsXeraEnabled()) {
    Log().Info("XERA not enabled. Nothing to restore");
    return;
  }
  // Read outside the try, so a failure of the library here goes to the caller, while method faults
  // from the restore itself are only logged.
  const Trunctl::Xera::PersistedDecomState persisted = provider_.Library()->GetPersistedDecomState();
  NUK_ReturnStatus status = NUK_OK;
  try {
    const XeraTessrUtil::TessrUtil scope;
    // A running step works on the entry already, and writing the older persisted state would
    // overwrite its request.
    if (stepRunning_) {
      Log().Warning("Decommissioning in progress. Not restoring state");
    } else if (persisted.decommissioned > 1 || persisted.mode > P::kModeEvacuateAllData) {
      // Nothing that this provider writes: leave the entry as the cluster has it.
      Log().Warning("Cannot restore the persisted decommission state %1 with mode %2",
                    persisted.decommissioned, persisted.mode);
      status = NUK_BAD_PARAM;
    } else {
      const bool decommissioned = persisted.decommissioned == 1;
      // A persisted 1 with version 3 is written back as done with its mode and version 3. A
      // persisted 0 is written as none, and its stored mode is ignored.
      const uint32_t code = decommissioned ? kTessrDecomDone : kTessrDecomNone;
      const Mode mode = decommissioned ? static_cast<Mode>(persisted.mode) : P::kModeNone;
      const State state = decommissioned ? P::kStateDecommissioned : P::kStateNotDecommissioned;
      status = provider_.DecomEntryStore().UpdateDecomEntry(code, mode, persisted.version);
      if (status == NUK_OK) {
        Log().Info("Restored host decommission state: %1, mode: %2", HostDecommissionStateToString(state),
                   HostDecommissionModeToString(mode));
      } else {
        Log().Warning("Restoring host decommission state: %1, mode: %2 failed: %3",
                      HostDecommissionStateToString(state), HostDecommissionModeToString(mode), Text(status));
      }
    }
  } catch (const Quelo::MethodFault::Exception& caught) {
    Log().Error("Failed to restore decommission state: %1", caught.what());
    status = NUK_FAILURE;
  }
  Log().Info("Complete. Status: %1", Text(status));
}

void NodeDecommission::PersistDecomState(State state, Mode mode, uint32_t version) {
  const ObjectLock lock(provider_);
  PersistDecomStateLocked(state, mode, version);
}

void NodeDecommission::PersistDecomStateLocked(State state, Mode mode, uint32_t version) {
  Trunctl::Xera::PersistedDecomState persisted;
  // Only a finished decommission is stored as 1. Every other state, in progress included, becomes
  // 0, so a decommission that was cut short is not restored as a finished one.
  persisted.decommissioned = state == P::kStateDecommissioned ? 1 : 0;
  persisted.mode = static_cast<uint32_t>(mode);
  persisted.version = version;
  provider_.Library()->SetPersistedDecomState(persisted);
}

}  // namespace Plendsvc
