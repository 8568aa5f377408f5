#pragma once

// Automatic claiming: on a host set to claim storage automatically, every eligible disk is added without
// being asked, at start-up, when storage devices change and when the mode is switched on. Disk groups whose
// disks are back but not mounted are mounted again a while after start-up and after storage changes. And
// the delayed datastore refresh after disk changes.
//
// Failures end in log lines; nothing reaches a caller. The two scheduled items are one-shot: each is empty
// or armed, and an armed one absorbs further requests until its body has run. They are guarded by a leaf
// mutex of this class, since their bodies empty them on pool threads.

#include <cstdint>

#include "base/mutex.h"
#include "lindrel/thread_pool.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class AutoClaim {
 public:
  explicit AutoClaim(XeraSystemNukProvider& provider);
  ~AutoClaim();
  AutoClaim(const AutoClaim&) = delete;
  AutoClaim& operator=(const AutoClaim&) = delete;

  // Claims every eligible disk through the bridge; the task, when given, ends at 100 percent.
  void AutoClaimDisks(const TaskRef& task);
  // A datastore refresh in 30 s, unless one is armed already.
  void RescheduleDiskRefresh();
  // Drops the disk refresh timer's handle once its body has run.
  void ReleaseDiskRefreshTimer();
  // Storage devices changed: claim what automatic claiming would take, and mount groups again later.
  void OnStorageEvent();
  void ClaimHotPlugDisk();
  // The mount of unmounted disk groups in 100 s when delayed, else in 1 s, unless one is armed already.
  void ScheduleClaimUnmountedDiskgroup(bool delayed);
  void ClaimUnmountedDiskgroupInt();

 private:
  // Asks the library under the object mutex.
  bool IsAutoClaimOn();

  XeraSystemNukProvider& provider_;

  Platform::Mutex mutex_{"AutoClaim"};
  Lindrel::Ref<Lindrel::System::ScheduledItem> diskRefreshTimer_;  // Guarded by mutex_.
  Lindrel::Ref<Lindrel::System::ScheduledItem> claimItem_;         // Guarded by mutex_.
};

}  // namespace Plendsvc
