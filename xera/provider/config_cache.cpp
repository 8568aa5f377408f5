/*
 * Answers configuration queries from cached parts and rebuilds those that are out of date. The
 * host configuration and the storage information each have a valid flag and a generation counter.
 * A refresh notes the counter, calls the bridge without holding `mutex_`, and marks the result
 * valid only if no invalidation has moved the counter meanwhile. The disk list has a mutex of its
 * own, and the provider's object mutex is taken before `mutex_`, never after it. Queries receive
 * copies, to which the extended fields are added straight from the library each time.
 */
#include "config_cache.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "auto_claim.h"
#include "host_reference.h"
#include "pendra/log.h"
#include "quelo/soap.h"
#include "xera/storage_types.h"
#include "xeralib/nukctl.h"
#include "xeraplend/xera_lib_manager.h"

namespace Plendsvc {
namespace {

using Lindrel::MakeRef;
using Lindrel::Ref;
using NukCtl::Xera::XERAFeature;
using NukCtl::Xera::XeraUtil;
namespace Host = Kiv::Xera::Host;

// Gives null for empty text and for text that decodes to nothing, which the caller turns into a
// fault. An object of another type is a programming error and stops the process.
Ref<Host::ConfigInfo::StorageInfo> DecodeStorageInfo(const std::string& text) {
  if (text.empty()) {
    return nullptr;
  }
  const Ref<Quelo::Any> decoded = Quelo::DeserializeObjectFromSoap(text);
  if (decoded == nullptr) {
    return nullptr;
  }
  auto* info = dynamic_cast<Host::ConfigInfo::StorageInfo*>(decoded.Get());
  if (info == nullptr) {
    Panic_NotReached();
  }
  // The new reference takes its own count before `decoded` goes out of scope, so the object
  // survives the return.
  return Ref<Host::ConfigInfo::StorageInfo>(info);
}

Ref<Host::ConfigInfo::NetworkInfo> MakeNetworkInfo(const std::vector<Xerasvc::XeraNicConfig>& interfaces) {
  auto network = MakeRef<Host::ConfigInfo::NetworkInfo>();
  for (const Xerasvc::XeraNicConfig& nic : interfaces) {
    auto port = MakeRef<Host::PortConfigEx>();
    auto ip = MakeRef<Host::IpConfigEx>();
    // The IPv4 addresses are copied even when empty, while an empty IPv6 address leaves its field
    // unset, so a reader can tell "none" from a value.
    ip->upstreamIpAddress = nic.upstreamIpV4Address;
    ip->downstreamIpAddress = nic.downstreamIpV4Address;
    if (!nic.upstreamIpV6Address.empty()) {
      ip->upstreamIpV6Address = nic.upstreamIpV6Address;
    }
    if (!nic.downstreamIpV6Address.empty()) {
      ip->downstreamIpV6Address = nic.downstreamIpV6Address;
    }
    port->ipConfig = ip;
    port->device = nic.nuknicName;
    Quelo::Array<std::string>* traffic = port->GetTrafficTypes();
    // The two kinds are independent: an interface that carries both gets two entries, and one that
    // carries neither gets none.
    if (nic.xeraTraffic) {
      traffic->Append(Host::PortConfigEx::TRAFFICTYPE_XERA);
    }
    if (nic.witnessTraffic) {
      traffic->Append(Host::PortConfigEx::TRAFFICTYPE_WITNESS);
    }
    network->GetPort()->Append(port.Get());
  }
  return network;
}

Ref<Kiv::Encryption::KmipServerSpec> MakeKmipServerSpec(const Trunctl::Xera::KmsInfo& server) {
  using Trunctl::Xera::KmsInfo;
  auto spec = MakeRef<Kiv::Encryption::KmipServerSpec>();
  spec->clusterId = MakeRef<Kiv::Encryption::KeyProviderId>();
  spec->clusterId->id = server.kmsClusterId;
  auto info = MakeRef<Kiv::Encryption::KmipServerInfo>();
  info->name = server.name;
  info->address = server.address;
  info->port = server.port;
  // An empty string means that the setting is absent, so the optional field stays unset. The
  // number helper below does the same with kUnset, and a real 0 is still passed on.
  const auto text = [](Lindrel::Optional<std::string>& field, const std::string& value) {
    if (!value.empty()) {
      field = value;
    }
  };
  const auto number = [](Lindrel::Optional<int32_t>& field, int32_t value) {
    if (value != KmsInfo::kUnset) {
      field = value;
    }
  };
  text(info->proxyAddress, server.proxyAddress);
  text(info->protocol, server.protocol);
  text(info->credential, server.credential);
  number(info->proxyPort, server.proxyPort);
  number(info->retryCount, server.retryCount);
  number(info->bufferSize, server.bufferSize);
  number(info->timeoutSeconds, server.timeoutSeconds);
  spec->info = info;
  return spec;
}

Ref<Host::EncryptionInfo> MakeEncryptionInfo(const Xerasvc::EncryptionInfoRecord& record) {
  auto info = MakeRef<Host::EncryptionInfo>();
  // The record holds three states in one small integer: -1 leaves the field unset, 0 gives false
  // and 1 gives true.
  const auto flag = [](Lindrel::Optional<bool>& field, int8_t value) {
    if (value >= 0) {
      field = value != 0;
    }
  };
  flag(info->enabled, record.enabled);
  flag(info->changing, record.changing);
  flag(info->eraseDisksBeforeUse, record.eraseDisksBeforeUse);
  if (record.kekId) {
    info->kekId = *record.kekId;
  }
  if (record.hostKeyId) {
    info->hostKeyId = *record.hostKeyId;
  }
  if (record.kmsServers && !record.kmsServers->empty()) {
    for (const Trunctl::Xera::KmsInfo& server : *record.kmsServers) {
      info->GetKmipServers()->Append(MakeKmipServerSpec(server).Get());
    }
  }
  if (record.kmsServerCerts && !record.kmsServerCerts->empty()) {
    for (const std::string& certificate : *record.kmsServerCerts) {
      info->GetKmsServerCerts()->Append(certificate);
    }
  }
  // A client key or certificate that is present but empty counts as absent, unlike the two key
  // identifiers above, which are copied whenever they are present.
  if (record.clientKey && !record.clientKey->empty()) {
    info->clientKey = *record.clientKey;
  }
  if (record.clientCert && !record.clientCert->empty()) {
    info->clientCert = *record.clientCert;
  }
  if (record.dekGeneration) {
    // Going through the unsigned type keeps a generation with its top bit set positive: the bits
    // FFFFFFFF become 4294967295 and not -1.
    info->dekGenerationId = static_cast<int64_t>(static_cast<uint32_t>(*record.dekGeneration));
  }
  return info;
}

}  // namespace

ConfigCache::ConfigCache(XeraSystemNukProvider& provider) : provider_(provider) {}
ConfigCache::~ConfigCache() = default;

// For callers that do not hold the object mutex yet; it takes the two mutexes in the order that
// the rest of the class uses.
void ConfigCache::InvalidateStorageInfo() {
  const std::lock_guard lock(provider_);
  InvalidateStorageInfoLocked();
}

// "Locked" refers to the provider's object mutex, which the caller holds. The mutex of this class
// is taken here.
void ConfigCache::InvalidateStorageInfoLocked() {
  const std::lock_guard lock(mutex_);
  storageInfoValid_ = false;
  // Makes a read that is under way notice the change: it started at generation 4, finds 5 when it
  // stores its result, and so does not mark that result valid.
  ++storageInfoGeneration_;
}

void ConfigCache::InvalidateHostConfig() {
  const std::lock_guard lock(mutex_);
  hostConfigValid_ = false;
  ++hostConfigGeneration_;
}

// Works in three steps: copy the cached configuration under the mutex, let the bridge fill the
// copy without it, then store it under the mutex again. Readers are thus not held up by the bridge
// and do not see a half-filled object.
void ConfigCache::RefreshHostConfigInfo(bool force) {
  Ref<Host::ConfigInfoEx> config;
  uint64_t generation = 0;
  {
    const std::lock_guard lock(mutex_);
    if (hostConfigValid_ && !force) {
      return;
    }
    // The bridge fills the configuration in place; a copy of our own keeps readers of the cached one safe.
    if (hostConfig_ != nullptr) {
      config = MakeRef<Host::ConfigInfoEx>(*hostConfig_);
      // Set again only by a read of the membership that succeeds.
      config->clusterInfo.Reset();
    }
    // Noted under the same lock as the copy, so any invalidation from here on shows up in the
    // comparison at the end.
    generation = hostConfigGeneration_;
  }
  try {
    provider_.Bridge().GetConfigInfo(config);
  } catch (const Trunctl::Lib::TrunctlException& exception) {
    provider_.GetLogger().Error("Failed to refresh XERA host config info %1", exception.what());
    // Only marks the configuration as out of date; the last one that was read stays in place for
    // readers. It takes `mutex_` itself, which is not held at this point.
    InvalidateHostConfig();
    return;
  }
  const std::lock_guard lock(mutex_);
  // The bridge logs a membership that it could not read and goes on: the one read before stays for the
  // readers, but not as current, or a join or leave would be decided on it until the next invalidation.
  const bool membershipRead = config->clusterInfo != nullptr;
  if (hostConfig_ != nullptr) {
    // The bridge reads neither of these: a query may have set them since our copy was made, and what it
    // set is the newer.
    config->hostSystem = hostConfig_->hostSystem;
    config->storageInfo = hostConfig_->storageInfo;
    if (!membershipRead) {
      // Restored together with the membership, so that the enabled flag and the cluster
      // information come from the same read.
      config->enabled = hostConfig_->enabled;
      config->clusterInfo = hostConfig_->clusterInfo;
    }
  }
  hostConfig_ = config;
  // An invalidation while the bridge read leaves the configuration for the next refresh to read again.
  hostConfigValid_ = membershipRead && generation == hostConfigGeneration_;
}

bool ConfigCache::IsXeraEnabled() {
  RefreshHostConfigInfo(false);
  const std::lock_guard lock(mutex_);
  // A configuration that was never read, or one without the flag, counts as off. After a failed
  // refresh the answer comes from the last configuration that was read.
  return hostConfig_ != nullptr && hostConfig_->enabled.value_or(false);
}

// Looks only at what is cached and starts no refresh, so the UUID may be out of date; it is empty
// when no membership is known.
Lindrel::Optional<std::string> ConfigCache::CachedClusterUuid() const {
  const std::lock_guard lock(mutex_);
  if (hostConfig_ == nullptr || hostConfig_->clusterInfo == nullptr) {
    return std::nullopt;
  }
  return hostConfig_->clusterInfo->uuid;
}

Ref<Xerasvc::DiskArray> ConfigCache::GetCachedPlendDisks(bool refresh) {
  {
    const std::lock_guard lock(disksMutex_);
    if (plendDisks_ != nullptr && !refresh) {
      return plendDisks_;
    }
  }
  Ref<Xerasvc::DiskArray> disks;
  // Fetched without the mutex, so a slow host agent does not block callers that are content with
  // the cached list. Two callers may fetch at the same time; the later store wins, and each
  // returns the list it fetched itself.
  Xerasvc::GetDisksFromPlend(disks);
  Ref<Xerasvc::DiskArray> replaced;
  {
    const std::lock_guard lock(disksMutex_);
    // Moves the old list out, so that its last reference, and with it possibly the whole list, is
    // dropped after the mutex has been released.
    replaced = std::exchange(plendDisks_, disks);
  }
  return disks;
}

void ConfigCache::RefreshStorageInfoCached(Ref<Xerasvc::DiskArray>& disks) {
  uint64_t generation = 0;
  {
    const std::lock_guard lock(mutex_);
    if (storageInfoValid_) {
      return;
    }
    generation = storageInfoGeneration_;
  }
  std::string text;
  bool reschedule = false;
  provider_.Bridge().GetStorageInfo(disks, text, reschedule);
  const Ref<Host::ConfigInfo::StorageInfo> info = DecodeStorageInfo(text);
  {
    const std::lock_guard lock(mutex_);
    storageInfo_ = info;
    // The valid flag is still false here, so the next query tries again. The fault is not a
    // XeraCtlException, so it passes FillStorageInfo's handler and reaches whoever asked for the
    // configuration.
    if (storageInfo_ == nullptr) {
      const auto fault = MakeRef<Quelo::Fault::SystemError>();
      fault->reason = "Failed to get _storageInfoCached";
      fault->Throw();
    }
    // Asked for a disk refresh: the next rebuild reads the storage information again.
    storageInfoValid_ = !reschedule && generation == storageInfoGeneration_;
  }
  // Done after `mutex_` is released, because the call takes the mutex of AutoClaim and the two
  // need not be nested.
  if (reschedule) {
    provider_.Claims().RescheduleDiskRefresh();
  }
}

// Takes the list by value: the bridge may put another list into the reference without changing the
// caller's. A library error is logged, and the storage information already in the configuration
// stays.
void ConfigCache::FillStorageInfo(Ref<Xerasvc::DiskArray> disks) {
  try {
    RefreshStorageInfoCached(disks);
    const std::lock_guard lock(mutex_);
    // Neither pointer can be null here: the storage information is marked valid only after its
    // null test, and BuildCurrentConfig has made sure of the configuration.
    hostConfig_->storageInfo = MakeRef<Host::ConfigInfo::StorageInfo>(*storageInfo_);
  } catch (const Trunctl::Lib::Xera::XeraCtlException& exception) {
    provider_.GetLogger().Error("Error getting storage info: %1", exception.GetMessage());
  }
}

Ref<Host::ConfigInfoEx> ConfigCache::BuildCurrentConfig(const Ref<Xerasvc::DiskArray>& disks) {
  // Has to come first, since it may replace `hostConfig_` with a new object, and the fields below
  // must be written into the one that stays.
  RefreshHostConfigInfo(false);
  {
    const std::lock_guard lock(mutex_);
    if (hostConfig_ == nullptr) {
      // Never read: answer with what the storage information gives.
      hostConfig_ = MakeRef<Host::ConfigInfoEx>();
    }
    hostConfig_->hostSystem = MakeHostSystemRef();
  }
  FillStorageInfo(disks);
  const std::lock_guard lock(mutex_);
  // A copy, because GetConfig writes the extended fields into the result and those must not end up
  // in the cache.
  return MakeRef<Host::ConfigInfoEx>(*hostConfig_);
}

Ref<Host::ConfigInfoEx> ConfigCache::CachedConfig() const {
  const std::lock_guard lock(mutex_);
  // Both parts must be current, since the result contains both; null tells GetConfig to build a
  // new one.
  if (hostConfigValid_ && storageInfoValid_ && hostConfig_ != nullptr) {
    return MakeRef<Host::ConfigInfoEx>(*hostConfig_);
  }
  return nullptr;
}

void ConfigCache::FillEncryptionInfo(Host::ConfigInfoEx& config) const {
  Xerasvc::EncryptionInfoRecord record;
  provider_.Bridge().GetEncryptionInfo(record, false);
  config.encryptionInfo = MakeEncryptionInfo(record);
}

void ConfigCache::FillDataEfficiencyInfo(Host::ConfigInfoEx& config) const {
  auto efficiency = MakeRef<Kiv::Xera::DataEfficiencyConfig>();
  efficiency->dedupEnabled = provider_.Library()->IsDedupEnabled();
  config.dataEfficiencyInfo = efficiency;
}

void ConfigCache::FillResyncIopsLimitInfo(Host::ConfigInfoEx& config) const {
  auto limit = MakeRef<Kiv::Xera::ResyncIopsInfo>();
  limit->resyncIops = provider_.Library()->GetResyncIopsLimit();
  config.resyncIopsLimitInfo = limit;
}

void ConfigCache::FillDataProtectionInfo(Host::ConfigInfoEx& config) const {
  // Leaves the field unset when the feature is off, so a reader can tell "not supported" from a
  // threshold or an empty target.
  if (!XeraUtil::IsXeraFeatureEnabled(XERAFeature::kDataProtection)) {
    return;
  }
  const Trunctl::Xera::XeraInfo& library = *provider_.Library();
  auto protection = MakeRef<Kiv::Xera::DataProtectionInfo>();
  protection->archivalTarget = MakeRef<Kiv::Xera::DataProtectionArchivalLocation>();
  protection->archivalTarget->datastoreUrl = library.GetArchivalTarget();
  protection->usageThreshold = library.GetUsageThreshold();
  config.dataProtectionInfo = protection;
}

void ConfigCache::FillDatastoreInfo(Host::ConfigInfoEx& config) const {
  auto datastores = MakeRef<Kiv::Xera::DatastoreConfig>();
  for (const Trunctl::Xera::XeraDatastore& datastore : provider_.Library()->GetDatastores()) {
    auto spec = MakeRef<Kiv::Xera::DatastoreSpec>();
    spec->uuid = datastore.uuid;
    spec->name = datastore.name;
    datastores->GetDatastores()->Append(spec.Get());
  }
  // Set even when the library reports no datastores, so the reader gets an empty list and not an
  // unset field.
  config.datastoreInfo = datastores;
}

void ConfigCache::FillExtendedConfig(Host::ConfigInfoEx& config) const {
  const Trunctl::Xera::XeraInfo& library = *provider_.Library();
  auto extended = MakeRef<Kiv::Xera::XeraExtendedConfig>();
  extended->objectRepairTimer = static_cast<int64_t>(library.GetObjectRepairTimer());
  // The library reports whether the feature is on and the field says whether it is off, so the
  // value is inverted: enabled gives false.
  extended->disableSiteReadLocality = !library.IsSiteReadLocalityEnabled();
  extended->enableCustomizedSwapObject = library.IsCustomizedSwapObjectEnabled();
  extended->largeScaleClusterSupport = library.IsLargeScaleClusterSupported();
  config.extendedConfig = extended;
}

void ConfigCache::FillUnmapConfig(Host::ConfigInfoEx& config) const {
  auto unmap = MakeRef<Kiv::Xera::XeraUnmapConfig>();
  unmap->enable = provider_.Library()->IsUnmapEnabled();
  config.unmapConfig = unmap;
}

// Nothing read here is cached, so every extended query asks the library again. The methods called
// here catch nothing, so an exception from the library ends the query.
void ConfigCache::FillExtendedFields(Host::ConfigInfoEx& config) const {
  std::vector<Xerasvc::XeraNicConfig> interfaces;
  provider_.RefreshXeraInfo(interfaces);
  config.networkInfo = MakeNetworkInfo(interfaces);
  FillEncryptionInfo(config);
  FillDataEfficiencyInfo(config);
  if (XeraUtil::IsXeraFeatureEnabled(XERAFeature::kResyncIopsLimit)) {
    FillResyncIopsLimitInfo(config);
  }
  if (XeraUtil::IsXeraFeatureEnabled(XERAFeature::kDataProtection)) {
    FillDataProtectionInfo(config);
  }
  FillDatastoreInfo(config);
  FillExtendedConfig(config);
  FillUnmapConfig(config);
}

void ConfigCache::GetConfig(Ref<Host::ConfigInfo>& config, bool refresh, bool extended) {
  // Done before the object mutex is taken, so that waiting for the host agent's disk list does not
  // block the provider's other locked operations.
  const Ref<Xerasvc::DiskArray> disks = GetCachedPlendDisks(refresh);
  const std::lock_guard lock(provider_);
  Ref<Host::ConfigInfoEx> current = refresh ? nullptr : CachedConfig();
  if (current == nullptr) {
    current = BuildCurrentConfig(disks);
  }
  if (!extended) {
    // Copying through the base type leaves the extended fields out, so the caller receives a plain
    // ConfigInfo object.
    config = MakeRef<Host::ConfigInfo>(static_cast<const Host::ConfigInfo&>(*current));
    return;
  }
  // `current` is a private copy on both paths above, so it can be filled without `mutex_`.
  FillExtendedFields(*current);
  config = current;
}

void XeraSystemNukProvider::GetConfig(Lindrel::Ref<Kiv::Xera::Host::ConfigInfo>& config, bool refresh,
                                      bool extended) {
  // Takes no lock here, because the cache's method must first fetch the disks and only then lock
  // the provider.
  Config().GetConfig(config, refresh, extended);
}

}  // namespace Plendsvc
