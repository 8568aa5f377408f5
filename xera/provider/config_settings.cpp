// The library settings that a configuration update applies, and the encryption record it hands on.

#include <algorithm>
#include <mutex>

#include "auto_claim.h"
#include "config_cache.h"
#include "config_updater.h"
#include "notification_queue.h"
#include "provider_faults.h"
#include "xera/storage_types.h"
#include "xeralib/exceptions.h"

namespace Plendsvc {
namespace {

using Trunctl::Lib::Xera::XeraCtlException;
using Trunctl::Xera::DataEfficiencyMode;
using Trunctl::Xera::XeraDatastore;

// Runs one library setter; a library exception is logged with the text and becomes SystemError.
template <typename Setter>
void Applied(const Lindrel::Service::Logger& log, std::string_view errorText, Setter setter) {
  try {
    setter();
  } catch (const XeraCtlException& error) {
    log.Error(errorText, error.GetMessage());
    ThrowSystemError(error.GetMessage());
  }
}

int8_t SwitchOf(const Lindrel::Optional<bool>& value) {
  return value.has_value() ? static_cast<int8_t>(*value ? 1 : 0) : static_cast<int8_t>(-1);
}

Trunctl::Xera::KmsInfo KmsInfoOf(const Kiv::Encryption::KmipServerSpec& spec) {
  Trunctl::Xera::KmsInfo kms;
  const Kiv::Encryption::KmipServerInfo* info = spec.info.Get();
  if (spec.clusterId) {
    kms.kmsClusterId = spec.clusterId->id;
  }
  if (spec.userName) {
    kms.userName = *spec.userName;
  }
  if (info == nullptr) {
    return kms;
  }
  kms.name = info->name;
  kms.credential = info->credential.value_or("");
  kms.address = info->address;
  kms.protocol = info->protocol.value_or("");
  kms.proxyAddress = info->proxyAddress.value_or("");
  kms.port = info->port;
  kms.proxyPort = info->proxyPort.value_or(Trunctl::Xera::KmsInfo::kUnset);
  kms.retryCount = info->retryCount.value_or(Trunctl::Xera::KmsInfo::kUnset);
  kms.bufferSize = info->bufferSize.value_or(Trunctl::Xera::KmsInfo::kUnset);
  kms.timeoutSeconds = info->timeoutSeconds.value_or(Trunctl::Xera::KmsInfo::kUnset);
  kms.previous = false;
  return kms;
}

}  // namespace

Xerasvc::EncryptionInfoRecord MakeEncryptionInfoRecord(const Kiv::Xera::Host::EncryptionInfo& info) {
  Xerasvc::EncryptionInfoRecord record;
  record.enabled = SwitchOf(info.enabled);
  record.changing = SwitchOf(info.changing);
  record.eraseDisksBeforeUse = SwitchOf(info.eraseDisksBeforeUse);
  if (info.dekGenerationId) {
    record.dekGeneration = static_cast<int32_t>(static_cast<uint32_t>(*info.dekGenerationId & 0xFFFFFFFF));
  }
  if (info.kekId) {
    record.kekId = *info.kekId;
  }
  if (info.hostKeyId) {
    record.hostKeyId = *info.hostKeyId;
  }
  if (info.clientCert) {
    record.clientCert = *info.clientCert;
  }
  if (info.clientKey) {
    record.clientKey = *info.clientKey;
  }
  std::vector<Trunctl::Xera::KmsInfo> servers;
  for (size_t i = 0; info.kmipServers && i < info.kmipServers->GetSize(); ++i) {
    if (const Kiv::Encryption::KmipServerSpec* server = info.kmipServers->Get(i)) {
      servers.push_back(KmsInfoOf(*server));
    }
  }
  if (!servers.empty()) {
    record.kmsServers = std::move(servers);
  }
  if (info.kmsServerCerts && info.kmsServerCerts->GetSize() > 0) {
    record.kmsServerCerts = info.kmsServerCerts->GetValues();
  }
  return record;
}

void ConfigUpdater::UpdateDataEfficiencyConfig(bool dedupEnabled) {
  Applied(provider_.GetLogger(), "Error updating XERA data efficiency config with host exception: %1", [&] {
    provider_.Library()->SetDataEfficiencyMode(dedupEnabled ? DataEfficiencyMode::kDeduplication
                                                            : DataEfficiencyMode::kOff);
  });
}

void ConfigUpdater::UpdateResyncIopsLimit(int32_t limit) {
  Applied(provider_.GetLogger(), "Error updating XERA resync iops limit config with host exception: %1",
          [&] { provider_.Library()->SetResyncIopsLimit(limit); });
}

void ConfigUpdater::UpdateExtendedConfig(const Kiv::Xera::XeraExtendedConfig& config) {
  Applied(provider_.GetLogger(), "Failed to update xERA extended configs: %1", [&] {
    Trunctl::Xera::XeraInfo& library = *provider_.Library();
    if (config.objectRepairTimer) {
      library.SetObjectRepairTimer(static_cast<uint32_t>(*config.objectRepairTimer & 0xFFFFFFFF));
    }
    if (config.disableSiteReadLocality) {
      library.SetSiteReadLocality(!*config.disableSiteReadLocality);
    }
    if (config.enableCustomizedSwapObject) {
      library.SetCustomizedSwapObject(*config.enableCustomizedSwapObject);
    }
    if (config.largeScaleClusterSupport) {
      library.SetLargeScaleClusterSupport(*config.largeScaleClusterSupport);
    }
  });
}

void ConfigUpdater::UpdateUnmapConfig(const Kiv::Xera::XeraUnmapConfig& config) {
  Applied(provider_.GetLogger(), "Failed to update xERA unmap config: %1",
          [&] { provider_.Library()->SetUnmap(config.enable); });
}

void ConfigUpdater::UpdateArchivalTarget(const std::string& datastoreUrl) {
  Applied(provider_.GetLogger(),
          "Error updating XERA data protection archival config due to host exception: %1", [&] {
            if (datastoreUrl.empty()) {
              provider_.Library()->ClearArchivalTarget();
            } else {
              provider_.Library()->SetArchivalTarget(datastoreUrl);
            }
          });
}

void ConfigUpdater::UpdateUsageThreshold(int32_t threshold) {
  Applied(provider_.GetLogger(),
          "Error updating XERA data protection datastore config due to host exception: %1",
          [&] { provider_.Library()->SetUsageThreshold(threshold); });
}

void ConfigUpdater::UpdateFaultDomain(const Kiv::Xera::Host::ConfigInfo::FaultDomainInfo& info) {
  try {
    Trunctl::Xera::XeraInfo& library = *provider_.Library();
    // Outside a cluster there is no fault domain to keep.
    if (!library.GetClusterState().enabled) {
      return;
    }
    if (info.name.empty()) {
      library.ClearFaultDomain();
    } else {
      library.SetFaultDomain(info.name);
    }
  } catch (const XeraCtlException& error) {
    ThrowSystemError(error.GetMessage());
  }
}

void ConfigUpdater::UpdateDatastores(const std::vector<XeraDatastore>& wanted) {
  const Lindrel::Service::Logger& log = provider_.GetLogger();
  Trunctl::Xera::XeraInfo& library = *provider_.Library();
  try {
    bool changed = false;
    const std::vector<XeraDatastore> existing = library.GetDatastores();
    for (const XeraDatastore& datastore : existing) {
      const auto match = std::find_if(wanted.begin(), wanted.end(),
                                      [&](const XeraDatastore& w) { return w.uuid == datastore.uuid; });
      if (match != wanted.end() && match->name == datastore.name) {
        log.Info("No change to existing datastore %1 (%2)", datastore.uuid, datastore.name);
      } else if (match != wanted.end()) {
        log.Info("Change existing datastore %1 (%2->%3)", datastore.uuid, datastore.name, match->name);
        library.RenameDatastore(datastore.uuid, match->name);
        changed = true;
      } else if (!datastore.isDefault) {
        log.Info("Removing existing datastore %1 (%2)", datastore.uuid, datastore.name);
        library.RemoveDatastore(datastore.uuid, true);
        changed = true;
      }
    }
    for (const XeraDatastore& datastore : wanted) {
      const bool exists = std::any_of(existing.begin(), existing.end(),
                                      [&](const XeraDatastore& e) { return e.uuid == datastore.uuid; });
      if (!exists) {
        log.Info("Adding datastore %1 (%2)", datastore.uuid, datastore.name);
        library.AddDatastore(datastore);
        log.Info("Done adding datastore %1 (%2)", datastore.uuid, datastore.name);
        changed = true;
      }
    }
    if (changed) {
      log.Info("Posting update for datastore configuration");
      provider_.Notifications().PostDatastoreUpdate();
    }
  } catch (const XeraCtlException& error) {
    log.Error("Error updating XERA datastore: %1", error.GetMessage());
    ThrowSystemError(error.GetMessage());
  }
}

void ConfigUpdater::UpdateAutoClaimMode(const Kiv::Xera::Host::ConfigInfo::StorageInfo* storage,
                                        bool joinedNow, const TaskRef& task) {
  bool mode = false;
  if (storage != nullptr && storage->autoClaimStorage) {
    mode = *storage->autoClaimStorage;
  } else if (!joinedNow) {
    return;
  } else {
    const std::lock_guard lock(provider_);
    mode = provider_.Library()->IsAutoClaimEnabled();
  }
  {
    const std::lock_guard lock(provider_);
    Applied(provider_.GetLogger(), "Error updating automatic storage mode: %1",
            [&] { provider_.Library()->SetAutoClaim(mode); });
  }
  if (mode) {
    provider_.Claims().AutoClaimDisks(task);
  }
  provider_.Config().InvalidateStorageInfo();
}

}  // namespace Plendsvc
