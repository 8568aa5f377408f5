#include "config_updater.h"

#include <mutex>

#include "auto_claim.h"
#include "cluster_membership.h"
#include "config_cache.h"
#include "disk_operations.h"
#include "host_keys.h"
#include "network_ports.h"
#include "node_decommission.h"
#include "notification_queue.h"
#include "provider_faults.h"
#include "xera/storage_types.h"
#include "xeralib/exceptions.h"
#include "xeralib/nukctl.h"
#include "xeraplend/object_policy_cache.h"

namespace Plendsvc {
namespace {

using Kiv::Xera::Host::ConfigInfo;
using Kiv::Xera::Host::ConfigInfoEx;
using NukCtl::Xera::XERAFeature;
using NukCtl::Xera::XeraUtil;

// Characters, not bytes: UTF-8 continuation bytes do not count.
size_t Utf8Length(const std::string& text) {
  size_t length = 0;
  for (const char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) {
      ++length;
    }
  }
  return length;
}

bool IsTrue(const Lindrel::Optional<bool>& value) { return value.has_value() && *value; }
bool IsFalse(const Lindrel::Optional<bool>& value) { return value.has_value() && !*value; }

}  // namespace

ConfigUpdater::ConfigUpdater(XeraSystemNukProvider& provider) : provider_(provider) {}
ConfigUpdater::~ConfigUpdater() = default;

void ConfigUpdater::Update(const ConfigInfo* spec, bool hasNicConfigs, const NicConfigList& nicConfigs,
                           const TaskRef& task, Lindrel::Ref<Quelo::Any>& result, FaultRef& fault) {
  const Lindrel::Service::Logger& log = provider_.GetLogger();
  FaultRef caught;
  try {
    if (spec == nullptr) {
      ThrowInvalidArgument("spec");
    }
    const Membership membership = ApplyLocked(*spec, hasNicConfigs, nicConfigs);
    UpdateAutoClaimMode(spec->storageInfo.Get(), membership.joinNeeded, task);
    if (membership.postUpdate) {
      const std::lock_guard lock(provider_);
      provider_.Notifications().NotifyHostConfigUpdate();
      if (membership.leaveNeeded) {
        CloseMessageChannels(true);
      }
    }
  } catch (const Quelo::Fault::SystemError::Exception& error) {
    log.Error("Error occurs when updating XERA with error: %1", error.GetFault()->reason);
    caught = error.GetFault();
  } catch (const Quelo::MethodFault::Exception& error) {
    log.Error("Error occurs when updating XERA with method fault: %1", error.GetMessage());
    caught = error.GetFault();
  }
  if (!task) {
    return;
  }
  provider_.Disks().FinishProgress(task);
  if (caught) {
    fault = caught;
  } else {
    result.Reset();
  }
}

ConfigUpdater::Membership ConfigUpdater::ApplyLocked(const ConfigInfo& spec, bool hasNicConfigs,
                                                     const NicConfigList& nicConfigs) {
  const std::lock_guard updateLock(provider_.UpdateMutex());
  std::unique_lock lock(provider_);
  ConfigCache& config = provider_.Config();
  Trunctl::Xera::XeraInfo& library = *provider_.Library();
  const auto* ex = dynamic_cast<const ConfigInfoEx*>(&spec);

  const bool wasEnabled = config.IsXeraEnabled();
  Membership membership;
  if (spec.enabled) {
    EvaluateMembershipChange(spec, wasEnabled, membership);
  }
  ValidateConfigSpec(spec, wasEnabled, membership.clusterUuid, membership.leaveNeeded);
  if (membership.joinNeeded) {
    SetupMessageChannels(true);
  }
  bool enabledNow = wasEnabled;
  if (membership.leaveNeeded) {
    provider_.Membership().LeaveCluster();
    config.InvalidateHostConfig();
    XeraObjProfCacheCleanup();
    enabledNow = false;
  }
  if (ex != nullptr && ex->extendedConfig) {
    UpdateExtendedConfig(*ex->extendedConfig);
  }
  if (spec.clusterInfo) {
    ExtractClusterUuid(*spec.clusterInfo, enabledNow, membership.clusterUuid);
    config.InvalidateHostConfig();
  }
  if (spec.networkInfo) {
    provider_.Network().UpdateNetworkPorts(*spec.networkInfo);
    config.InvalidateHostConfig();
  }
  if (hasNicConfigs) {
    provider_.Network().UpdateNetworkConfig(nicConfigs);
    // Else the next push would carry the interfaces as they were.
    config.InvalidateHostConfig();
  }
  if (spec.faultDomainInfo) {
    UpdateFaultDomain(*spec.faultDomainInfo);
    config.InvalidateHostConfig();
  }
  if (ex != nullptr) {
    if (!wasEnabled && !IsTrue(spec.enabled)) {
      if (ex->encryptionInfo) {
        provider_.GetLogger().Warning("Ignore encryption reconfiguration when xERA is disabled.");
      }
    } else if (ex->encryptionInfo) {
      ApplyEncryptionLocked(*ex, lock);
    }
  }
  if (wasEnabled && IsFalse(spec.enabled)) {
    library.Refresh();
    library.CleanUpEncryption(false);
    config.InvalidateStorageInfoLocked();
    provider_.Claims().RescheduleDiskRefresh();
  }
  ApplySettingsLocked(ex, membership.leaveNeeded);
  if (membership.joinNeeded) {
    provider_.Membership().JoinCluster(membership.clusterUuid);
    config.InvalidateHostConfig();
  }
  return membership;
}

void ConfigUpdater::ApplySettingsLocked(const ConfigInfoEx* ex, bool leaving) {
  Trunctl::Xera::XeraInfo& library = *provider_.Library();
  if (ex != nullptr) {
    if (ex->dataEfficiencyInfo) {
      UpdateDataEfficiencyConfig(ex->dataEfficiencyInfo->dedupEnabled);
    }
    if (ex->unmapConfig) {
      UpdateUnmapConfig(*ex->unmapConfig);
    }
  }
  if (XeraUtil::IsXeraFeatureEnabled(XERAFeature::kResyncIopsLimit) && ex != nullptr &&
      ex->resyncIopsLimitInfo) {
    UpdateResyncIopsLimit(ex->resyncIopsLimitInfo->resyncIops);
  }
  if (XeraUtil::IsXeraFeatureEnabled(XERAFeature::kDataProtection)) {
    if (leaving) {
      library.CleanUpDataProtection();
    } else if (ex != nullptr && ex->dataProtectionInfo) {
      if (ex->dataProtectionInfo->archivalTarget) {
        UpdateArchivalTarget(ex->dataProtectionInfo->archivalTarget->datastoreUrl);
      }
      if (ex->dataProtectionInfo->usageThreshold) {
        UpdateUsageThreshold(*ex->dataProtectionInfo->usageThreshold);
      }
    }
  }
  if (ex != nullptr && ex->datastoreInfo) {
    if (library.IsWitnessNode()) {
      provider_.GetLogger().Error("Mounting xERA datastore on witness host is not supported");
      ThrowFault<Quelo::Fault::NotSupported>();
    }
    std::vector<Trunctl::Xera::XeraDatastore> wanted;
    const auto* datastores = ex->datastoreInfo->datastores.Get();
    for (size_t i = 0; datastores != nullptr && i < datastores->GetSize(); ++i) {
      if (const Kiv::Xera::DatastoreSpec* datastore = datastores->Get(i)) {
        wanted.push_back({datastore->uuid, datastore->name, false});
      }
    }
    UpdateDatastores(wanted);
  }
}

void ConfigUpdater::ApplyEncryptionLocked(const ConfigInfoEx& spec,
                                          std::unique_lock<XeraSystemNukProvider>& lock) {
  Trunctl::Xera::XeraInfo& library = *provider_.Library();
  if (library.IsWitnessNode()) {
    provider_.GetLogger().Error("Witness should not be encrypted");
    ThrowFault<Quelo::Fault::NotSupported>();
  }
  const Xerasvc::EncryptionInfoRecord record = MakeEncryptionInfoRecord(*spec.encryptionInfo);
  const bool wasEncrypted = library.IsEncryptionEnabled();
  bool kekRekeyed = false;
  bool kmsReplaced = false;
  std::string oldKekId;
  std::string oldKmsClusterId;
  provider_.Keys().UpdateEncryptionConfig(record, kekRekeyed, kmsReplaced, oldKekId, oldKmsClusterId);
  // An unset switch counts as on, as in the bridge's update.
  const bool turnedOff = record.enabled == 0;
  if (!turnedOff) {
    // The key change may take minutes of host-agent calls; the update mutex keeps other updates out.
    lock.unlock();
    try {
      provider_.Keys().PrepareHostCryptoState();
    } catch (const Trunctl::Lib::Xera::XeraCtlException& error) {
      provider_.GetLogger().Error("Error setting host in crypto safe state: %1", error.GetMessage());
      lock.lock();
      ThrowSystemError(error.GetMessage());
    } catch (...) {
      lock.lock();
      throw;
    }
    lock.lock();
    if (wasEncrypted) {
      provider_.Keys().EncryptionPostCheck(kekRekeyed, kmsReplaced, oldKekId, oldKmsClusterId);
    }
    provider_.Claims().ScheduleClaimUnmountedDiskgroup(true);
  }
  if (wasEncrypted && turnedOff) {
    provider_.GetLogger().Info("Refresh disk cache after turning off encryption");
    provider_.Config().InvalidateStorageInfoLocked();
    provider_.Claims().RescheduleDiskRefresh();
  }
}

void ConfigUpdater::EvaluateMembershipChange(const ConfigInfo& spec, bool wasEnabled,
                                             Membership& membership) {
  membership.joinNeeded = false;
  membership.leaveNeeded = false;
  if (wasEnabled) {
    if (const Lindrel::Optional<std::string> current = provider_.Config().CachedClusterUuid()) {
      membership.clusterUuid = *current;
    }
    membership.leaveNeeded = IsFalse(spec.enabled);
  } else {
    membership.joinNeeded = IsTrue(spec.enabled);
    if (membership.joinNeeded) {
      membership.postUpdate = true;
      return;
    }
  }
  membership.postUpdate =
      membership.leaveNeeded || spec.networkInfo || spec.storageInfo || spec.faultDomainInfo;
}

void ConfigUpdater::ValidateConfigSpec(const ConfigInfo& spec, bool wasEnabled,
                                       const std::string& currentClusterUuid, bool leaveNeeded) {
  const Lindrel::Service::Logger& log = provider_.GetLogger();
  if (spec.clusterInfo && spec.clusterInfo->nodeUuid) {
    log.Error("Error validating inputs: node UUID may not be specified");
    ThrowFault<Kiv::Fault::CannotChangeXeraNodeUuid>();
  }
  if (spec.clusterInfo && spec.clusterInfo->uuid && !leaveNeeded && wasEnabled &&
      *spec.clusterInfo->uuid != currentClusterUuid) {
    log.Error("Cluster UUID may not be modified while enabled(given '%1', current '%2')",
              *spec.clusterInfo->uuid, currentClusterUuid);
    ThrowFault<Kiv::Fault::CannotChangeXeraClusterUuid>();
  }
  if (spec.networkInfo && spec.networkInfo->port) {
    const auto& ports = *spec.networkInfo->port;
    for (size_t i = 0; i < ports.GetSize(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (ports.Get(i) != nullptr && ports.Get(j) != nullptr &&
            ports.Get(i)->device == ports.Get(j)->device) {
          log.Error("Error validating network info: duplicate interface names found: \"%1\"",
                    ports.Get(i)->device);
          const auto fault = Lindrel::MakeRef<Kiv::Fault::DuplicateXeraNetworkInterface>();
          fault->device = ports.Get(i)->device;
          fault->Throw();
        }
      }
    }
  }
  if (spec.storageInfo && spec.storageInfo->diskMapping && spec.storageInfo->diskMapping->GetSize() > 0) {
    log.Error("Error validating storage info: 'diskMapping' may not be set");
    ThrowInvalidArgument("storageInfo.diskMapping");
  }
  if (spec.faultDomainInfo && Utf8Length(spec.faultDomainInfo->name) > kMaxFaultDomainNameLength) {
    log.Error("Error validating faultdomain info: length of 'name' should not exceed %1",
              kMaxFaultDomainNameLength);
    ThrowInvalidArgument("faultDomainInfo.name");
  }
  if (leaveNeeded && provider_.NodeDecom().IsDecommissionInProgress()) {
    log.Error("%1", "Cannot leave a cluster while host decommissioning is in progress");
    ThrowFault<Kiv::Fault::InvalidState>();
  }
}

void ConfigUpdater::ExtractClusterUuid(const ConfigInfo::ClusterInfo& info, bool enabledNow,
                                       std::string& clusterUuid) {
  if (info.uuid) {
    if (enabledNow && *info.uuid != clusterUuid) {
      provider_.GetLogger().Error("Cluster UUID may not be modified while enabled(given '%1', current '%2')",
                                  *info.uuid, clusterUuid);
      ThrowFault<Kiv::Fault::CannotChangeXeraClusterUuid>();
    }
    clusterUuid = *info.uuid;
  }
  provider_.GetLogger().Info("Extracted subcluster UUID: '%1'", clusterUuid);
}

void ConfigUpdater::SetupMessageChannels(bool force) {
  if (!force && !provider_.Config().IsXeraEnabled()) {
    provider_.GetLogger().Info("XERA is disabled. Not setting up message channels.");
  } else {
    provider_.GetLogger().Info("XERA is enabled. Setting up message channels.");
  }
}

void ConfigUpdater::CloseMessageChannels(bool force) {
  const Lindrel::Service::Logger& log = provider_.GetLogger();
  if (!force && provider_.Config().IsXeraEnabled()) {
    log.Info("XERA is enabled. Not closing message channels.");
    return;
  }
  log.Info("XERA is disabled. Closing message channels.");
  const auto close = [&](Lindrel::Ref<Lindrel::Object>& channel, const char* closedAgain) {
    if (channel) {
      channel.Reset();
    } else {
      log.Warning("%1", closedAgain);
    }
  };
  close(hostSystemChannel_, "MQ_HOSTSYSTEM read channel is closed again.Maybe a dup cleanup");
  close(datastoreSystemChannel_, "MQ_DSSYSTEM read channel is closed again.Maybe a dup cleanup");
}

void XeraSystemNukProvider::Update(const Kiv::Xera::Host::ConfigInfo* spec, const TaskRef& task,
                                   Lindrel::Ref<Quelo::Any>& result, FaultRef& fault) {
  Update(spec, false, {}, task, result, fault);
}

void XeraSystemNukProvider::Update(const Kiv::Xera::Host::ConfigInfo* spec, bool hasNicConfigs,
                                   const NicConfigList& nicConfigs, const TaskRef& task,
                                   Lindrel::Ref<Quelo::Any>& result, FaultRef& fault) {
  Updater().Update(spec, hasNicConfigs, nicConfigs, task, result, fault);
}

}  // namespace Plendsvc
