#pragma once

// This node leaving the cluster's storage: the state machine over its decommission entry.
//
// A step (`SetDecomStateInt`) asks the placement daemon for a decommission by writing code 1 with the
// mode's job type, or ends one by writing 0, then follows the entry through a subscription until the
// daemon reports its outcome. Each update of the entry is a heartbeat; 181 checks 10 s apart without
// one end the decommission. One step runs at a time. `SetDecomState` also holds the one-at-a-time gate
// that disk decommissions share; `EvacuateNode` does not.
//
// All fields are guarded by the provider's object mutex. A step holds it only in short sections, never
// while it waits for the daemon or sleeps, so that the heartbeat, the abort timer and a cancel can run
// meanwhile. Timers that may have been cancelled still run: each knows which arming it belongs to.

#include <cstdint>
#include <string>

#include "decom_faults.h"
#include "lindrel/thread_pool.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class NodeDecommission {
 public:
  using Mode = XeraSystemProvider::HostDecommissionMode;
  using State = XeraSystemProvider::HostDecommissionState;

  explicit NodeDecommission(XeraSystemNukProvider& provider);
  ~NodeDecommission();
  NodeDecommission(const NodeDecommission&) = delete;
  NodeDecommission& operator=(const NodeDecommission&) = delete;

  // The interface's operations.
  void SetDecomState(State state, Mode mode, const TaskRef& task, FaultRef& fault);
  void GetDecomState(State& state, Mode& mode);
  void EvacuateNode(Mode mode, int32_t timeoutSeconds, const TaskRef& task, FaultRef& fault);
  void RecommissionNode(const TaskRef& task, FaultRef& fault);
  void CancelDecomOp(const TaskRef& task);

  // Whether the storage cluster is enabled and this node's decommission is in progress.
  bool IsDecommissionInProgress();
  // Rewrites this node's entry from the persisted state; the caller holds the object mutex.
  void RestoreDecomState();
  // A heartbeat: an update of the entry while a step waits for it.
  void OnDecomProgress();
  // Cancels or ends this node's decommission; the caller holds the object mutex.
  void CancelDecomOpLocked(const TaskRef& task);
  // Whether the running step is `task`'s and still waits for its outcome, so that a cancel of that task
  // can still decide it; the caller holds the object mutex.
  bool StepCancellableLocked(const TaskRef& task) const;

  // For maintenance mode; the caller holds the object mutex.
  const TaskRef& CallerTaskLocked() const { return callerTask_; }
  const TaskRef& DecomTaskLocked() const { return decomTask_; }
  void SetNodeDecomFaultLocked(const FaultRef& fault) { nodeDecomFault_ = fault; }

 private:
  void SetDecomStateInt(State state, Mode mode, const TaskRef& task, FaultRef& fault);
  // The parts of a step.
  bool BeginStepLocked(const TaskRef& task, FaultRef& fault);
  void ReadStepStartLocked(State& current, Mode& currentMode, State& cluster);
  NUK_ReturnStatus Decommission(Mode mode, State& current, Mode& currentMode, State cluster);
  NUK_ReturnStatus AwaitOutcome(Mode mode, std::string& auditReport);
  void EndStep(NUK_ReturnStatus status);
  // Throws what ends a step that waits for another node: its node decommission fault or its cancel.
  void ThrowIfStepEndedLocked();

  NUK_ReturnStatus ResetDecomEntry(State current);
  NUK_ReturnStatus StartDecomEntry(Mode mode, State current, Mode currentMode);
  void CheckDecomState(State expected, FaultRef& fault);
  void GetDecomProgress(const TaskRef& task);
  void ReportProgressLocked();

  void ArmAbortTimerLocked();
  void CancelAbortTimerLocked();
  void DecomAbortTimer(uint64_t arming);
  void DecomTimedOut(uint64_t arming);
  void CancelDecomOpRetry(const TaskRef& task, uint64_t step);

  void PersistDecomState(State state, Mode mode, uint32_t version);
  void PersistDecomStateLocked(State state, Mode mode, uint32_t version);
  // With the storage disabled a step only clears the persisted state and ends its task; true then.
  bool EndedWhileDisabled(State state, const TaskRef& task);

  const Lindrel::Service::Logger& Log() const { return provider_.GetLogger(); }

  XeraSystemNukProvider& provider_;

  // Guarded by the object mutex.
  TaskRef callerTask_;       // the task of the running SetDecomState
  TaskRef decomTask_;        // the task of the running step
  TaskRef maintenanceTask_;  // the host agent's running enter-maintenance-mode task
  TaskRef evacuationTask_;   // the host agent's running evacuate-node task
  bool stepRunning_ = false;
  uint64_t step_ = 0;            // counts the steps begun
  bool stepCancelled_ = false;   // a cancel came while the step ran
  bool outcomeSettled_ = false;  // the step has taken its outcome; a cancel comes too late
  Lindrel::Ref<Lindrel::System::ScheduledItem> abortTimer_;
  uint64_t abortArming_ = 0;
  uint32_t missedHeartbeats_ = 0;
  Lindrel::Ref<Lindrel::System::ScheduledItem> timeoutTimer_;
  uint64_t timeoutArming_ = 0;
  bool timedOut_ = false;
  FaultRef nodeDecomFault_;
};

// The host agent's "XERA.DefaultHostDecommissionMode": no action, evacuate all data, or else ensure
// accessibility.
XeraSystemProvider::HostDecommissionMode DefaultDecomModeFromOption(const Lindrel::Service::Logger& logger);
std::string ReadDefaultDecomModeOption(const Lindrel::Service::Logger& logger);
// The host agent's running task of this description id; empty when none runs.
TaskRef FindRecentTask(const Lindrel::Service::Logger& logger, const std::string& descriptionId);

}  // namespace Plendsvc
