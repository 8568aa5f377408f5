#pragma once

// Applying a new host storage-cluster configuration.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class ConfigUpdater {
 public:
  explicit ConfigUpdater(XeraSystemNukProvider& provider);
  ~ConfigUpdater();
  ConfigUpdater(const ConfigUpdater&) = delete;
  ConfigUpdater& operator=(const ConfigUpdater&) = delete;

  // Closes the host-system and datastore-system channels, open or not; the caller holds the object mutex.
  void CloseMessageChannels();

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
