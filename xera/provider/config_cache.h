#pragma once

// The host configuration, the storage information and the host agent's disks as last read, and the
// configuration query built from them.
//
// The configuration query has two forms. The extended one (the management daemon's) is the cached host
// configuration with its extension fields and network interfaces read fresh from the library on every call.
// The basic one (the datastore refresh's, with refresh) is rebuilt from the host agent's disk list and the
// bridge's storage information, and carries no extension field. Callers always get copies of their own.
//
// Locks: the query takes the object mutex after asking the host agent for its disks, which it must not do
// with any provider lock held. The cache's own mutex guards the host configuration and the storage
// information with their validity flags, since some readers (`IsXeraEnabled`) do not hold the object
// mutex; it ranks between the object mutex and the access mutex, and is never held while a collaborator is
// called. The disk list has a mutex of its own that is held only to swap the list.

#include <cstdint>
#include <string>

#include "base/mutex.h"
#include "lindrel/optional.h"
#include "lindrel/ref.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class ConfigCache {
 public:
  static constexpr Platform::LockRank kLockRank = 0x2180;
  static constexpr Platform::LockRank kDisksLockRank = 0x2190;

  explicit ConfigCache(XeraSystemNukProvider& provider);
  ~ConfigCache();
  ConfigCache(const ConfigCache&) = delete;
  ConfigCache& operator=(const ConfigCache&) = delete;

  // Takes the object mutex.
  void InvalidateStorageInfo();
  // The same with the object mutex held by the caller.
  void InvalidateStorageInfoLocked();
  void InvalidateHostConfig();
  // The cluster UUID of the cached host configuration, when it has one; the caller holds the object mutex.
  Lindrel::Optional<std::string> CachedClusterUuid() const;
  // Reads the host configuration through the bridge unless it is current and `force` is false. A failed
  // read is logged and leaves the configuration not current, with its last content.
  void RefreshHostConfigInfo(bool force);
  // Whether the storage cluster is enabled on this host, after a refresh of a configuration that is not
  // current; false when none was ever read.
  bool IsXeraEnabled();
  // The host agent's disks as last fetched, fetched first when none are or `refresh`; without the object
  // mutex.
  Lindrel::Ref<Xerasvc::DiskArray> GetCachedPlendDisks(bool refresh);

  // `config` gets a new object: a `ConfigInfoEx` when `extended`, else a plain `ConfigInfo`. Throws the
  // host agent's fault before any lock is taken, `Quelo::Fault::SystemError` when the storage information
  // is missing, and the library's exceptions from the extension getters.
  void GetConfig(Lindrel::Ref<Kiv::Xera::Host::ConfigInfo>& config, bool refresh, bool extended);

 private:
  // A copy of the cached configuration when both it and the storage information are current, else null.
  Lindrel::Ref<Kiv::Xera::Host::ConfigInfoEx> CachedConfig() const;
  // The caller holds the object mutex. Brings the cached configuration up to date and returns a copy.
  Lindrel::Ref<Kiv::Xera::Host::ConfigInfoEx> BuildCurrentConfig(
      const Lindrel::Ref<Xerasvc::DiskArray>& disks);
  void FillStorageInfo(Lindrel::Ref<Xerasvc::DiskArray> disks);
  void RefreshStorageInfoCached(Lindrel::Ref<Xerasvc::DiskArray>& disks);

  // The extension fields and network interfaces of the extended form, each read from the library.
  void FillExtendedFields(Kiv::Xera::Host::ConfigInfoEx& config) const;
  void FillEncryptionInfo(Kiv::Xera::Host::ConfigInfoEx& config) const;
  void FillDataEfficiencyInfo(Kiv::Xera::Host::ConfigInfoEx& config) const;
  void FillResyncIopsLimitInfo(Kiv::Xera::Host::ConfigInfoEx& config) const;
  // Tests the data-protection feature itself.
  void FillDataProtectionInfo(Kiv::Xera::Host::ConfigInfoEx& config) const;
  void FillDatastoreInfo(Kiv::Xera::Host::ConfigInfoEx& config) const;
  void FillExtendedConfig(Kiv::Xera::Host::ConfigInfoEx& config) const;
  void FillUnmapConfig(Kiv::Xera::Host::ConfigInfoEx& config) const;

  XeraSystemNukProvider& provider_;

  mutable Platform::Mutex mutex_{"ConfigCache.state", kLockRank};
  Lindrel::Ref<Kiv::Xera::Host::ConfigInfoEx> hostConfig_;
  bool hostConfigValid_ = false;
  uint64_t hostConfigGeneration_ = 0;  // Counts invalidations, so that a read begun before one stays invalid.
  Lindrel::Ref<Kiv::Xera::Host::ConfigInfo::StorageInfo> storageInfo_;
  bool storageInfoValid_ = false;
  uint64_t storageInfoGeneration_ = 0;

  Platform::Mutex disksMutex_{"ConfigCache.plendDisks", kDisksLockRank};
  Lindrel::Ref<Xerasvc::DiskArray> plendDisks_;
};

}  // namespace Plendsvc
