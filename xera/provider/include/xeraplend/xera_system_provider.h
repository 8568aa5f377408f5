#pragma once

// The host storage-system provider as the provider module sees it: one object per process that
// implements the host's storage-cluster system. The module creates it once with
// `CreateXeraSystemNukProvider`, runs `Init` once on the thread pool when it runs as the service, and
// reaches everything else through this interface. The object mutex of the lockable base is the provider
// lock; it is not recursive.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kiv/base_types.h"
#include "lindrel/lockable.h"
#include "lindrel/logger.h"
#include "lindrel/ref.h"
#include "quelo/method_fault.h"
#include "xera/storage_host_types.h"
#include "xeraplend/async_task.h"
#include "xeraplend/xera_lib_manager.h"

namespace Plendsvc {

using TaskRef = Lindrel::Ref<Xera::PyXeraMOProviderUtil::XeraAsyncTask>;
using FaultRef = Lindrel::Ref<Quelo::MethodFault>;
using NicConfigList = std::vector<std::shared_ptr<Xerasvc::XeraNicConfig>>;
// A VM identifier text and the UUID texts of its objects, in ascending order of the identifiers.
using VmObjectMap = std::map<std::string, std::vector<std::string>>;

class XeraSystemProvider : public virtual Lindrel::System::LockableObject {
 public:
  // How a node leaves the cluster's storage; the entry job type is the mode less one (none counts as 0).
  enum HostDecommissionMode : int32_t {
    kModeNone = 0,
    kModeNoAction = 1,
    kModeEnsureAccessibility = 2,
    kModeEvacuateAllData = 3,
  };
  // Where this node's decommission stands, as its decommission entry's code says.
  enum HostDecommissionState : int32_t {
    kStateDecommissioned = 0,
    kStateInProgress = 1,
    kStateNotDecommissioned = 2,
    kStateCancellingOrCleaning = 3,
  };

  explicit XeraSystemProvider(Lindrel::Service::Logger* logger) : logger_(logger) {}
  ~XeraSystemProvider() override = default;
  XeraSystemProvider(const XeraSystemProvider&) = delete;
  XeraSystemProvider& operator=(const XeraSystemProvider&) = delete;

  virtual void Init() = 0;
  virtual void QueryDisksForXera(const std::vector<std::string>* diskNames,
                                 Lindrel::Ref<Xerasvc::DiskResultArray>& results) = 0;
  virtual void AddDisks(const Xerasvc::DiskArray* disks, const TaskRef& task,
                        Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault) = 0;
  virtual void InitializeDisks(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                               Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault) = 0;
  virtual void RemoveDisk(const Xerasvc::DiskArray* disks, const Kiv::Xera::Host::DecommissionMode* mode,
                          int32_t timeoutSeconds, const TaskRef& task,
                          Lindrel::Ref<Xerasvc::DiskResultArray>& results, FaultRef& fault) = 0;
  virtual void RemoveDiskMapping(const Xerasvc::DiskMappingArray* mappings,
                                 const Kiv::Xera::Host::DecommissionMode* mode, int32_t timeoutSeconds,
                                 const TaskRef& task, Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                                 FaultRef& fault) = 0;
  virtual void UnmountDiskMapping(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                                  Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault) = 0;
  virtual void UnmountDiskMappingEx(const Xerasvc::DiskMappingArray* mappings,
                                    const Kiv::Xera::Host::DecommissionMode* mode, int32_t timeoutSeconds,
                                    const TaskRef& task, Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                                    FaultRef& fault) = 0;
  virtual void Update(const Kiv::Xera::Host::ConfigInfo* spec, const TaskRef& task,
                      Lindrel::Ref<Quelo::Any>& result, FaultRef& fault) = 0;
  virtual void Update(const Kiv::Xera::Host::ConfigInfo* spec, bool hasNicConfigs,
                      const NicConfigList& nicConfigs, const TaskRef& task, Lindrel::Ref<Quelo::Any>& result,
                      FaultRef& fault) = 0;
  // `config` is a new object that the caller owns.
  virtual void GetConfig(Lindrel::Ref<Kiv::Xera::Host::ConfigInfo>& config, bool refresh, bool extended) = 0;
  virtual void RefreshXeraInfo(std::vector<Xerasvc::XeraNicConfig>& interfaces) = 0;
  virtual void GetResyncIops(Lindrel::Ref<Kiv::Xera::ResyncIopsInfo>& info) = 0;
  virtual void QueryHostStatus(Lindrel::Ref<Kiv::Xera::Host::ClusterStatus>& status) = 0;
  virtual void GetXeraRuntimeInfo(Lindrel::Ref<Kiv::Xera::Host::XeraRuntimeInfo>& info) = 0;
  virtual void SetDecomState(HostDecommissionState state, HostDecommissionMode mode, const TaskRef& task,
                             FaultRef& fault) = 0;
  virtual void GetDecomState(HostDecommissionState& state, HostDecommissionMode& mode) = 0;
  virtual void EvacuateNode(HostDecommissionMode mode, int32_t timeoutSeconds, const TaskRef& task,
                            FaultRef& fault) = 0;
  virtual void RecommissionNode(const TaskRef& task, FaultRef& fault) = 0;
  virtual void CancelDecomOp(const TaskRef& task) = 0;
  // Both return at once; the work runs on the thread pool and finishes the task.
  virtual void EnterMaintenanceMode(const Kiv::Host::MaintenanceSpec* spec, const TaskRef& task) = 0;
  virtual void ExitMaintenanceMode(const TaskRef& task) = 0;
  virtual void QueryXeraLmqStats(const std::vector<std::string>& memberHosts, const VmObjectMap& vms,
                                 Lindrel::Ref<Kiv::Xera::Host::LmqStats>& stats) = 0;
  // The caller holds the object mutex.
  virtual void RefreshXeraSystem() = 0;
  virtual void RefreshXeraNuknics() = 0;

  const Lindrel::Service::Logger& GetLogger() const { return *logger_; }

 protected:
  const Lindrel::Ref<Lindrel::Service::Logger> logger_;
};

const char* HostDecommissionModeToString(XeraSystemProvider::HostDecommissionMode mode);
const char* HostDecommissionStateToString(XeraSystemProvider::HostDecommissionState state);

// The mode of a maintenance-mode decommission: the specification's, or the host's default. `valid` is
// false, with the fault, for a mode that is none of the three; a mode this host cannot take comes with
// an invalid-argument fault and `valid` true.
void DeriveHostDecommissionMode(const Kiv::Host::MaintenanceSpec* spec, uint32_t nodeCount,
                                XeraSystemProvider::HostDecommissionMode& mode, bool& valid, FaultRef& fault,
                                const Lindrel::Service::Logger& logger);

// Reads the process's provider's host configuration and hands it to the host agent's datastore refresh.
// A failure is logged, not raised.
void RefreshXeraDatastore();

// Creates the provider, makes it the process's one provider (releasing, not stopping, any earlier one) and
// hands out a reference. `daemon` is not used.
void CreateXeraSystemNukProvider(Lindrel::Service::Logger* logger, uint32_t accessUpdatePeriod, bool daemon,
                                 Lindrel::Ref<XeraSystemProvider>& provider);

}  // namespace Plendsvc
