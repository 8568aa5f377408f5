#pragma once

// The host storage-system provider. The class is a facade: it owns the object mutex, creation, `Init`
// and the full refresh, and hands every other operation to a collaborator that owns its fields. The
// collaborators reach each other through the facade's accessors.
//
// Lock order, outermost first: the update mutex, the object mutex, the access mutex, the notification
// queue's mutex. The node-fitness mutexes are never nested with another provider lock. The directory's
// poll thread never takes the object mutex: callbacks that need it post a work item.

#include <cstdint>
#include <memory>

#include "base/mutex.h"
#include "lindrel/lockable.h"
#include "lindrel/ref.h"
#include "xeralib/xera_info.h"
#include "xeraplend/xera_lib_manager.h"
#include "xeraplend/xera_system_provider.h"

namespace Plendsvc {

class NotificationQueue;
class DirectorySubscriptions;
class ConfigCache;
class ConfigUpdater;
class ClusterMembership;
class NetworkPorts;
class HostKeys;
class RuntimeInfo;
class LmqStatistics;
class NodeFitness;
class DecomEntries;
class DecomGate;
class NodeDecommission;
class MaintenanceMode;
class DiskDecomTracker;
class DiskOperations;
class AutoClaim;

// The ranks of the provider's ordered locks; a thread takes them in rising rank only.
namespace ProviderLockRank {
inline constexpr Platform::LockRank kUpdate = 0x2000;
inline constexpr Platform::LockRank kObject = 0x2100;
inline constexpr Platform::LockRank kSubscriptionState = 0x2170;
inline constexpr Platform::LockRank kAccess = 0x2200;
inline constexpr Platform::LockRank kNotificationQueue = 0x2300;
}  // namespace ProviderLockRank

// Marks the calling thread as running a directory callback for the scope's life. Every callback that the
// directory client runs on its poll thread opens one first, so that the object mutex can refuse that
// thread in debug builds.
class DirectoryCallbackScope {
 public:
  DirectoryCallbackScope();
  ~DirectoryCallbackScope();
  DirectoryCallbackScope(const DirectoryCallbackScope&) = delete;
  DirectoryCallbackScope& operator=(const DirectoryCallbackScope&) = delete;

  static bool Active();

 private:
  bool previous_;
};

class XeraSystemNukProvider final : public XeraSystemProvider, public Lindrel::System::LockableObjectImpl {
 public:
  XeraSystemNukProvider(Lindrel::Service::Logger* logger, uint32_t accessUpdatePeriod);
  ~XeraSystemNukProvider() override;

  // The object mutex. Debug builds stop the process when a directory callback asks for it.
  void Lock() override;

  // The interface.
  void Init() override;
  void QueryDisksForXera(const std::vector<std::string>* diskNames,
                         Lindrel::Ref<Xerasvc::DiskResultArray>& results) override;
  void AddDisks(const Xerasvc::DiskArray* disks, const TaskRef& task,
                Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault) override;
  void InitializeDisks(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                       Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault) override;
  void RemoveDisk(const Xerasvc::DiskArray* disks, const Kiv::Xera::Host::DecommissionMode* mode,
                  int32_t timeoutSeconds, const TaskRef& task,
                  Lindrel::Ref<Xerasvc::DiskResultArray>& results, FaultRef& fault) override;
  void RemoveDiskMapping(const Xerasvc::DiskMappingArray* mappings,
                         const Kiv::Xera::Host::DecommissionMode* mode, int32_t timeoutSeconds,
                         const TaskRef& task, Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                         FaultRef& fault) override;
  void UnmountDiskMapping(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                          Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault) override;
  void UnmountDiskMappingEx(const Xerasvc::DiskMappingArray* mappings,
                            const Kiv::Xera::Host::DecommissionMode* mode, int32_t timeoutSeconds,
                            const TaskRef& task, Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                            FaultRef& fault) override;
  void Update(const Kiv::Xera::Host::ConfigInfo* spec, const TaskRef& task, Lindrel::Ref<Quelo::Any>& result,
              FaultRef& fault) override;
  void Update(const Kiv::Xera::Host::ConfigInfo* spec, bool hasNicConfigs, const NicConfigList& nicConfigs,
              const TaskRef& task, Lindrel::Ref<Quelo::Any>& result, FaultRef& fault) override;
  void GetConfig(Lindrel::Ref<Kiv::Xera::Host::ConfigInfo>& config, bool refresh, bool extended) override;
  void RefreshXeraInfo(std::vector<Xerasvc::XeraNicConfig>& interfaces) override;
  void GetResyncIops(Lindrel::Ref<Kiv::Xera::ResyncIopsInfo>& info) override;
  void QueryHostStatus(Lindrel::Ref<Kiv::Xera::Host::ClusterStatus>& status) override;
  void GetXeraRuntimeInfo(Lindrel::Ref<Kiv::Xera::Host::XeraRuntimeInfo>& info) override;
  void SetDecomState(HostDecommissionState state, HostDecommissionMode mode, const TaskRef& task,
                     FaultRef& fault) override;
  void GetDecomState(HostDecommissionState& state, HostDecommissionMode& mode) override;
  void EvacuateNode(HostDecommissionMode mode, int32_t timeoutSeconds, const TaskRef& task,
                    FaultRef& fault) override;
  void RecommissionNode(const TaskRef& task, FaultRef& fault) override;
  void CancelDecomOp(const TaskRef& task) override;
  void EnterMaintenanceMode(const Kiv::Host::MaintenanceSpec* spec, const TaskRef& task) override;
  void ExitMaintenanceMode(const TaskRef& task) override;
  void QueryXeraLmqStats(const std::vector<std::string>& memberHosts, const VmObjectMap& vms,
                         Lindrel::Ref<Kiv::Xera::Host::LmqStats>& stats) override;
  void RefreshXeraSystem() override;
  void RefreshXeraNuknics() override;

  // The full refresh; the caller holds the object mutex.
  void RefreshInternalLocked();
  // Queues the four standing notifications.
  void PostAllUpdates();
  // The storage-control library's configuration-sync callback.
  static void OnSyncConfiguration();

  // What the collaborators share.
  Lindrel::Ref<Lindrel::Service::Logger> LoggerRef() const { return logger_; }
  Xerasvc::XeraManagerImpl& Bridge() const;
  const std::shared_ptr<Trunctl::Xera::XeraInfo>& Library() const { return library_; }
  uint32_t AccessUpdatePeriod() const { return accessUpdatePeriod_; }
  Lindrel::System::Mutex& UpdateMutex() const { return *updateMutex_; }

  NotificationQueue& Notifications() const { return *notifications_; }
  DirectorySubscriptions& Subscriptions() const { return *subscriptions_; }
  ConfigCache& Config() const { return *config_; }
  ConfigUpdater& Updater() const { return *updater_; }
  ClusterMembership& Membership() const { return *membership_; }
  NetworkPorts& Network() const { return *network_; }
  HostKeys& Keys() const { return *keys_; }
  RuntimeInfo& Runtime() const { return *runtime_; }
  LmqStatistics& Lmq() const { return *lmq_; }
  NodeFitness& Fitness() const { return *fitness_; }
  DecomEntries& DecomEntryStore() const { return *decomEntries_; }
  DecomGate& Gate() const { return *gate_; }
  NodeDecommission& NodeDecom() const { return *nodeDecom_; }
  MaintenanceMode& Maintenance() const { return *maintenance_; }
  DiskDecomTracker& DiskDecom() const { return *diskDecom_; }
  DiskOperations& Disks() const { return *disks_; }
  AutoClaim& Claims() const { return *claims_; }

 private:
  const uint32_t accessUpdatePeriod_;
  const Lindrel::Ref<Lindrel::System::Mutex> updateMutex_;
  std::shared_ptr<Trunctl::Xera::XeraInfo> library_;

  // Built in this order and destroyed in the reverse one.
  std::unique_ptr<NotificationQueue> notifications_;
  std::unique_ptr<ConfigCache> config_;
  std::unique_ptr<DecomEntries> decomEntries_;
  std::unique_ptr<DecomGate> gate_;
  std::unique_ptr<NodeFitness> fitness_;
  std::unique_ptr<DirectorySubscriptions> subscriptions_;
  std::unique_ptr<ClusterMembership> membership_;
  std::unique_ptr<NetworkPorts> network_;
  std::unique_ptr<HostKeys> keys_;
  std::unique_ptr<RuntimeInfo> runtime_;
  std::unique_ptr<LmqStatistics> lmq_;
  std::unique_ptr<AutoClaim> claims_;
  std::unique_ptr<DiskDecomTracker> diskDecom_;
  std::unique_ptr<DiskOperations> disks_;
  std::unique_ptr<NodeDecommission> nodeDecom_;
  std::unique_ptr<MaintenanceMode> maintenance_;
  std::unique_ptr<ConfigUpdater> updater_;
};

// The process's one provider, or none before the first creation. Readers rely on it never being replaced
// after start.
Lindrel::Ref<XeraSystemNukProvider> GetXeraSystemNukProvider();

// The provider's logger name and the texts that other parts share.
inline constexpr const char kProviderLoggerName[] = "XeraSystemProvider";
inline constexpr const char kDefaultUpstreamMulticastGroup[] = "224.1.2.3";
inline constexpr const char kDefaultDownstreamMulticastGroup[] = "224.2.3.4";
inline constexpr const char kEnterMaintenanceModeTaskType[] = "HostSystem.enterMaintenanceMode";
inline constexpr const char kEvacuateNodeTaskType[] = "host.XeraSystem.evacuateNode";

}  // namespace Plendsvc
