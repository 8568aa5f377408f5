#pragma once

// The host configuration, the storage information and the host agent's disks as last read.

#include <cstdint>
#include <string>

#include "lindrel/optional.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class ConfigCache {
 public:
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
  Lindrel::Optional<std::string> CachedClusterUuid();
  void RefreshHostConfigInfo(bool force);
  bool IsXeraEnabled();
  // The host agent's disks as last fetched, fetched first when none are or `refresh`; without the object mutex.
  Lindrel::Ref<Xerasvc::DiskArray> GetCachedPlendDisks(bool refresh);

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
