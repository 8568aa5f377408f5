#pragma once

// Adding, initialising, removing and unmounting disks through the bridge.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class DiskOperations {
 public:
  explicit DiskOperations(XeraSystemNukProvider& provider);
  ~DiskOperations();
  DiskOperations(const DiskOperations&) = delete;
  DiskOperations& operator=(const DiskOperations&) = delete;

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
