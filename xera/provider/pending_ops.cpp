// Operations whose collaborator is not built yet. Each owner moves its definitions out of this file;
// the file goes once it is empty.

#include <stdexcept>

#include "auto_claim.h"
#include "cluster_membership.h"
#include "config_cache.h"
#include "config_updater.h"
#include "decom_entries.h"
#include "decom_faults.h"
#include "decom_gate.h"
#include "directory_subscriptions.h"
#include "disk_decom_tracker.h"
#include "disk_operations.h"
#include "host_keys.h"
#include "lmq_statistics.h"
#include "maintenance_mode.h"
#include "network_ports.h"
#include "node_decommission.h"
#include "node_fitness.h"
#include "notification_queue.h"
#include "runtime_info.h"
#include "xera_system_nuk_provider.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace Plendsvc {

namespace {
[[noreturn]] void NotBuilt(const char* what) { throw std::logic_error(what); }
}  // namespace

void XeraSystemNukProvider::QueryDisksForXera(const std::vector<std::string>* diskNames,
                                              Lindrel::Ref<Xerasvc::DiskResultArray>& results) {
  NotBuilt("QueryDisksForXera");
}
void XeraSystemNukProvider::AddDisks(const Xerasvc::DiskArray* disks, const TaskRef& task,
                                     Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault) {
  NotBuilt("AddDisks");
}
void XeraSystemNukProvider::InitializeDisks(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                                            Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                                            FaultRef& fault) {
  NotBuilt("InitializeDisks");
}
void XeraSystemNukProvider::RemoveDisk(const Xerasvc::DiskArray* disks,
                                       const Kiv::Xera::Host::DecommissionMode* mode, int32_t timeoutSeconds,
                                       const TaskRef& task, Lindrel::Ref<Xerasvc::DiskResultArray>& results,
                                       FaultRef& fault) {
  NotBuilt("RemoveDisk");
}
void XeraSystemNukProvider::RemoveDiskMapping(const Xerasvc::DiskMappingArray* mappings,
                                              const Kiv::Xera::Host::DecommissionMode* mode,
                                              int32_t timeoutSeconds, const TaskRef& task,
                                              Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                                              FaultRef& fault) {
  NotBuilt("RemoveDiskMapping");
}
void XeraSystemNukProvider::UnmountDiskMapping(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                                               Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                                               FaultRef& fault) {
  NotBuilt("UnmountDiskMapping");
}
void XeraSystemNukProvider::UnmountDiskMappingEx(const Xerasvc::DiskMappingArray* mappings,
                                                 const Kiv::Xera::Host::DecommissionMode* mode,
                                                 int32_t timeoutSeconds, const TaskRef& task,
                                                 Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                                                 FaultRef& fault) {
  NotBuilt("UnmountDiskMappingEx");
}
void XeraSystemNukProvider::Update(const Kiv::Xera::Host::ConfigInfo* spec, const TaskRef& task,
                                   Lindrel::Ref<Quelo::Any>& result, FaultRef& fault) {
  NotBuilt("Update");
}
void XeraSystemNukProvider::Update(const Kiv::Xera::Host::ConfigInfo* spec, bool hasNicConfigs,
                                   const NicConfigList& nicConfigs, const TaskRef& task,
                                   Lindrel::Ref<Quelo::Any>& result, FaultRef& fault) {
  NotBuilt("Update");
}
void XeraSystemNukProvider::RefreshXeraInfo(std::vector<Xerasvc::XeraNicConfig>& interfaces) {
  NotBuilt("RefreshXeraInfo");
}
void XeraSystemNukProvider::RefreshXeraNuknics() { NotBuilt("RefreshXeraNuknics"); }
AutoClaim::AutoClaim(XeraSystemNukProvider& provider) : provider_(provider) {}
AutoClaim::~AutoClaim() = default;
void AutoClaim::RescheduleDiskRefresh() { NotBuilt("AutoClaim::RescheduleDiskRefresh"); }
void AutoClaim::ScheduleClaimUnmountedDiskgroup(bool delayed) {
  NotBuilt("AutoClaim::ScheduleClaimUnmountedDiskgroup");
}
void AutoClaim::OnStorageEvent() { NotBuilt("AutoClaim::OnStorageEvent"); }
void AutoClaim::ReleaseDiskRefreshTimer() { NotBuilt("AutoClaim::ReleaseDiskRefreshTimer"); }
ClusterMembership::ClusterMembership(XeraSystemNukProvider& provider) : provider_(provider) {}
ClusterMembership::~ClusterMembership() = default;
ConfigUpdater::ConfigUpdater(XeraSystemNukProvider& provider) : provider_(provider) {}
ConfigUpdater::~ConfigUpdater() = default;
void ConfigUpdater::CloseMessageChannels() { NotBuilt("ConfigUpdater::CloseMessageChannels"); }
DecomGate::DecomGate(XeraSystemNukProvider& provider) : provider_(provider) {}
DecomGate::~DecomGate() = default;
// Until the gate is built: one flag under the object mutex, which every caller holds.
namespace {
bool decomInProgress = false;
}  // namespace
bool DecomGate::BeginDecomOperation(const TaskRef& task, FaultRef& fault) {
  if (!decomInProgress) {
    decomInProgress = true;
    return true;
  }
  provider_.GetLogger().Error("Another decommission operation already in progress");
  if (task != nullptr) {
    task->UpdateProgress(100);
    fault = MakeDecomFault(NUK_EALREADY, nullptr);
  }
  return false;
}
void DecomGate::EndDecomOperation() { decomInProgress = false; }
bool DecomGate::InProgress() const { return decomInProgress; }
DiskDecomTracker::DiskDecomTracker(XeraSystemNukProvider& provider) : provider_(provider) {}
DiskDecomTracker::~DiskDecomTracker() = default;
void DiskDecomTracker::RearmDiskDecomAbortTimer(uint32_t status) {
  NotBuilt("DiskDecomTracker::RearmDiskDecomAbortTimer");
}
void DiskDecomTracker::PostCapacityChangeUpdate(uint32_t status, const XeraUuid& disk) {
  NotBuilt("DiskDecomTracker::PostCapacityChangeUpdate");
}
DiskOperations::DiskOperations(XeraSystemNukProvider& provider) : provider_(provider) {}
DiskOperations::~DiskOperations() = default;
void DiskOperations::DiskOpProgressCallback(const std::string& task, int32_t total, int32_t index,
                                            int32_t done) {
  NotBuilt("DiskOperations::DiskOpProgressCallback");
}
HostKeys::HostKeys(XeraSystemNukProvider& provider) : provider_(provider) {}
HostKeys::~HostKeys() = default;
void HostKeys::SetupKeyChecker() { NotBuilt("HostKeys::SetupKeyChecker"); }
NetworkPorts::NetworkPorts(XeraSystemNukProvider& provider) : provider_(provider) {}
NetworkPorts::~NetworkPorts() = default;
void NetworkPorts::PushNicConfigs() { NotBuilt("NetworkPorts::PushNicConfigs"); }

}  // namespace Plendsvc
