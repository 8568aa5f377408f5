#pragma once

// Entering and leaving maintenance mode over the node decommission. Entering decommissions this node in
// the mode that the maintenance specification or the host's default asks for; leaving recommissions it.
// Both return at once and finish their task on a work item. A user's cancel of the task ends only the
// decommission that the task's own step began or waits for.

#include <cstdint>

#include "lindrel/functor.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class MaintenanceMode {
 public:
  using Mode = XeraSystemProvider::HostDecommissionMode;
  using SetDecomFunction = Lindrel::Functor<void(Mode mode, FaultRef& fault)>;
  using RecommissionFunction = Lindrel::Functor<void(FaultRef& fault)>;

  explicit MaintenanceMode(XeraSystemNukProvider& provider);
  ~MaintenanceMode();
  MaintenanceMode(const MaintenanceMode&) = delete;
  MaintenanceMode& operator=(const MaintenanceMode&) = delete;

  void EnterMaintenanceMode(const Kiv::Host::MaintenanceSpec* spec, const TaskRef& task);
  void ExitMaintenanceMode(const TaskRef& task);

 private:
  void EnterMaintenanceModeWork(const SetDecomFunction& setDecomState, const Kiv::Host::MaintenanceSpec* spec,
                                const TaskRef& task);
  void ExitMaintenanceModeWork(const RecommissionFunction& recommission, const TaskRef& task);
  // The task monitor's cancel callback of both tasks.
  void CancelEMMTaskCallback(const TaskRef& task);
  enum class Cancelled { kNothing, kEnter, kExit };
  // Ends the decommission of a failed or cancelled enter-maintenance-mode task; the caller holds the
  // object mutex. The flags are derived from the task's description id. Nothing when the running
  // decommission is not this task's, or has its outcome already.
  Cancelled CancelOrFailMaintenanceTask(const TaskRef& task, bool enter, bool exit);
  void PushHostConfig();
  // Under the object mutex: success without a fault, else the decommission's clean-up and the error.
  void FinishTask(const TaskRef& task, const FaultRef& fault);
  void RegisterCancelCallback(const TaskRef& task);

  const Lindrel::Service::Logger& Log() const { return provider_.GetLogger(); }

  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
