#pragma once

// Automatic claiming of disks and of unmounted disk groups, and the delayed disk refresh.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class AutoClaim {
 public:
  explicit AutoClaim(XeraSystemNukProvider& provider);
  ~AutoClaim();
  AutoClaim(const AutoClaim&) = delete;
  AutoClaim& operator=(const AutoClaim&) = delete;

  void RescheduleDiskRefresh();
  void ScheduleClaimUnmountedDiskgroup(bool delayed);
  void OnStorageEvent();
  // Drops the disk refresh timer's handle once its body has run.
  void ReleaseDiskRefreshTimer();

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
