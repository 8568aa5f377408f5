#pragma once

// Applying a new host storage-cluster configuration. A spec sets only what is to change: every step looks
// at one field and does nothing when it is absent. Steps already done are not undone when a later one
// fails. Membership changes go through `ClusterMembership`, ports and interfaces through `NetworkPorts`
// and keys through `HostKeys`; the library settings are applied here.
//
// Update takes the update mutex, then the object mutex, and holds both while it applies the spec; it
// releases the object mutex around the host key change and the leave's statistics-collector stop, while
// the update mutex keeps any other update out. The automatic-claim mode and the push to the host agent
// follow with both released.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lindrel/object.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

// The most characters (not bytes) of a fault domain's name.
inline constexpr size_t kMaxFaultDomainNameLength = 256;

class ConfigUpdater {
 public:
  explicit ConfigUpdater(XeraSystemNukProvider& provider);
  ~ConfigUpdater();
  ConfigUpdater(const ConfigUpdater&) = delete;
  ConfigUpdater& operator=(const ConfigUpdater&) = delete;

  // Applies the spec (a `ConfigInfo` or a `ConfigInfoEx`) and, when `hasNicConfigs`, the interface
  // configurations. Reports only through the task: its progress goes to 100, and a fault of the update
  // (`Quelo::Fault::InvalidArgument` for a null spec among them) goes into `fault`; without a task a fault
  // is only logged. A library exception of a call that Update makes itself, or a runtime exception, leaves.
  void Update(const Kiv::Xera::Host::ConfigInfo* spec, bool hasNicConfigs, const NicConfigList& nicConfigs,
              const TaskRef& task, Lindrel::Ref<Quelo::Any>& result, FaultRef& fault);

  // The two message channels of the host and datastore systems. Nothing opens them; closing logs each
  // one that is closed already. Without `force`, nothing is closed while the cluster is enabled. The
  // caller holds the object mutex.
  void SetupMessageChannels(bool force);
  void CloseMessageChannels(bool force);

 private:
  // What the spec's `enabled` means for membership.
  struct Membership {
    std::string clusterUuid;  // The current one, then the spec's: the one to join with.
    bool joinNeeded = false;
    bool leaveNeeded = false;
    bool postUpdate = false;
  };

  // The part under both locks; the caller holds neither.
  Membership ApplyLocked(const Kiv::Xera::Host::ConfigInfo& spec, bool hasNicConfigs,
                         const NicConfigList& nicConfigs);
  void ApplyEncryptionLocked(const Kiv::Xera::Host::ConfigInfoEx& spec,
                             std::unique_lock<XeraSystemNukProvider>& lock);
  // The extended spec's settings and datastores; `leaving` clears the data protection instead.
  void ApplySettingsLocked(const Kiv::Xera::Host::ConfigInfoEx* ex, bool leaving);

  void EvaluateMembershipChange(const Kiv::Xera::Host::ConfigInfo& spec, bool wasEnabled,
                                Membership& membership);
  void ValidateConfigSpec(const Kiv::Xera::Host::ConfigInfo& spec, bool wasEnabled,
                          const std::string& currentClusterUuid, bool leaveNeeded);
  void ExtractClusterUuid(const Kiv::Xera::Host::ConfigInfo::ClusterInfo& info, bool enabledNow,
                          std::string& clusterUuid);

  // The library's settings; a library exception becomes `Quelo::Fault::SystemError`.
  void UpdateDataEfficiencyConfig(bool dedupEnabled);
  void UpdateResyncIopsLimit(int32_t limit);
  void UpdateExtendedConfig(const Kiv::Xera::XeraExtendedConfig& config);
  void UpdateUnmapConfig(const Kiv::Xera::XeraUnmapConfig& config);
  void UpdateArchivalTarget(const std::string& datastoreUrl);
  void UpdateUsageThreshold(int32_t threshold);
  void UpdateDatastores(const std::vector<Trunctl::Xera::XeraDatastore>& wanted);
  void UpdateFaultDomain(const Kiv::Xera::Host::ConfigInfo::FaultDomainInfo& info);
  // Run without the object mutex, which it takes for the library calls.
  void UpdateAutoClaimMode(const Kiv::Xera::Host::ConfigInfo::StorageInfo* storage, bool joinedNow,
                           const TaskRef& task);

  XeraSystemNukProvider& provider_;

  // Guarded by the object mutex.
  Lindrel::Ref<Lindrel::Object> hostSystemChannel_;
  Lindrel::Ref<Lindrel::Object> datastoreSystemChannel_;
};

// The record that the bridge's encryption update takes, from the spec's encryption information.
Xerasvc::EncryptionInfoRecord MakeEncryptionInfoRecord(const Kiv::Xera::Host::EncryptionInfo& info);

}  // namespace Plendsvc
