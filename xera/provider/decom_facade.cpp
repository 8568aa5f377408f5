// The facade's node decommission and maintenance-mode operations.

#include "maintenance_mode.h"
#include "node_decommission.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

void XeraSystemNukProvider::SetDecomState(HostDecommissionState state, HostDecommissionMode mode,
                                          const TaskRef& task, FaultRef& fault) {
  nodeDecom_->SetDecomState(state, mode, task, fault);
}

void XeraSystemNukProvider::GetDecomState(HostDecommissionState& state, HostDecommissionMode& mode) {
  nodeDecom_->GetDecomState(state, mode);
}

void XeraSystemNukProvider::EvacuateNode(HostDecommissionMode mode, int32_t timeoutSeconds,
                                         const TaskRef& task, FaultRef& fault) {
  nodeDecom_->EvacuateNode(mode, timeoutSeconds, task, fault);
}

void XeraSystemNukProvider::RecommissionNode(const TaskRef& task, FaultRef& fault) {
  nodeDecom_->RecommissionNode(task, fault);
}

void XeraSystemNukProvider::CancelDecomOp(const TaskRef& task) { nodeDecom_->CancelDecomOp(task); }

void XeraSystemNukProvider::EnterMaintenanceMode(const Kiv::Host::MaintenanceSpec* spec,
                                                 const TaskRef& task) {
  maintenance_->EnterMaintenanceMode(spec, task);
}

void XeraSystemNukProvider::ExitMaintenanceMode(const TaskRef& task) {
  maintenance_->ExitMaintenanceMode(task);
}

}  // namespace Plendsvc
