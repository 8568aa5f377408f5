#pragma once

// The host configuration, the storage information and the host agent's disks as last read.

#include <cstdint>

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
  void RefreshHostConfigInfo(bool force);
  bool IsXeraEnabled();

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
