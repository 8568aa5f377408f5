#pragma once

// A disk removal with data evacuation: its decommission entry, its checks and its abort.

#include <cstdint>

#include "base/uuid.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class DiskDecomTracker {
 public:
  explicit DiskDecomTracker(XeraSystemNukProvider& provider);
  ~DiskDecomTracker();
  DiskDecomTracker(const DiskDecomTracker&) = delete;
  DiskDecomTracker& operator=(const DiskDecomTracker&) = delete;

  void RearmDiskDecomAbortTimer(uint32_t status);
  void PostCapacityChangeUpdate(uint32_t status, const XeraUuid& disk);

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
