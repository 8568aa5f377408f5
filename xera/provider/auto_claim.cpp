/*
 * Reacts to storage events by claiming disks through the bridge, and arms two delayed jobs, one
 * for a datastore refresh and one for mounting disk groups. A storage event claims at once if the
 * library reports the automatic mode as on, then drops the cached storage information and arms the
 * mount in either mode. The timer handles double as "already armed" flags under `mutex_`, while
 * the question about the mode is asked under the provider's own mutex.
 */
#include "auto_claim.h"

#include <mutex>

#include "config_cache.h"
#include "disk_operations.h"
#include "lindrel/exception.h"
#include "notification_queue.h"
#include "xeralib/exceptions.h"
#include "xeraplend/plend_connection.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {
namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;
// Several disk changes within this time cause one refresh.
constexpr int64_t kDiskRefreshDelay = 30 * kMicrosecondsPerSecond;
constexpr int64_t kClaimAfterStart = 1 * kMicrosecondsPerSecond;
// After a storage event, long enough for all devices of a group to come back.
constexpr int64_t kClaimAfterStorageEvent = 100 * kMicrosecondsPerSecond;

}  // namespace

AutoClaim::AutoClaim(XeraSystemNukProvider& provider) : provider_(provider) {}

AutoClaim::~AutoClaim() = default;

bool AutoClaim::IsAutoClaimOn() {
  // The provider itself is the lockable object. The lock ends with the return, so the answer may
  // be out of date by the time it is used.
  const std::lock_guard lock(provider_);
  return provider_.Library()->IsAutoClaimEnabled();
}

void AutoClaim::AutoClaimDisks(const TaskRef& task) {
  std::string faultText;
  std::string resultText;
  provider_.Bridge().AutoClaimDisks(DiskOperations::TaskText(task), faultText, resultText);
  // Dropped after the claim, so that the next configuration query reads the disks as the claim
  // left them.
  provider_.Config().InvalidateStorageInfo();
  // The bridge has logged what it claimed and what failed.
  Lindrel::Ref<Xerasvc::DiskMapResultArray> results;
  FaultRef fault;
  DiskOperations::ReportDiskOpResult(resultText, faultText, results, fault);
  provider_.Disks().FinishProgress(task);
}

void AutoClaim::OnStorageEvent() {
  if (!IsAutoClaimOn()) {
    provider_.GetLogger().Info(
        "XERA service not configured to automatically claim storage: ignoring storage event");
    // With the mode off nothing is claimed, but listeners are still told of the change. With the
    // mode on, ClaimHotPlugDisk posts the update after its claim.
    provider_.Notifications().PostAutoClaimDiskUpdate();
  } else {
    provider_.GetLogger().Info(
        "XERA service configured to automatically claim storage: adding eligible disks");
    ClaimHotPlugDisk();
  }
  provider_.Config().InvalidateStorageInfo();
  ScheduleClaimUnmountedDiskgroup(true);
}

void AutoClaim::ClaimHotPlugDisk() {
  // The host agent rescans its paths when asked for their state; the answer itself is not needed.
  try {
    Lindrel::Ref<Kiv::Host::MultipathStateInfo> paths;
    XeraMgmt::PlendConnection::GetInstance()->GetStorageSystem()->GetMultipathStateInfo(paths);
  } catch (const Lindrel::Exception& exception) {
    provider_.GetLogger().Warning("[%1] Suppress exception for GetMultipathStateInfo: %2", "ClaimHotPlugDisk",
                                  exception);
  }
  // Asked again although OnStorageEvent has just done so: the mode may have changed during the
  // rescan, and the method can also be called directly.
  if (!IsAutoClaimOn()) {
    provider_.GetLogger().Warning(
        "Ignoring attempt to claim disks (XERA service not configured to automatically claim storage)");
    return;
  }
  AutoClaimDisks(TaskRef());
  provider_.Notifications().PostAutoClaimDiskUpdate();
}

void AutoClaim::RescheduleDiskRefresh() {
  // A configuration rebuild gets here with the provider's mutex held. Code under this mutex must
  // therefore not take the provider's, or two threads could block each other.
  const std::lock_guard lock(mutex_);
  // The period runs from the first request and is not extended: changes at 0, 10 and 29 s give one
  // refresh at 30 s.
  if (diskRefreshTimer_) {
    return;
  }
  // The job holds a counted reference, so the provider, and this object with it, stays alive until
  // the job has run.
  const Lindrel::Ref<XeraSystemNukProvider> provider(&provider_);
  Xera::PyXeraCommonUtil::ScheduleTimerWrapper(
      [provider] { provider->Notifications().QueueDatastoreRefresh(); }, kDiskRefreshDelay,
      diskRefreshTimer_);
}

void AutoClaim::ReleaseDiskRefreshTimer() {
  const std::lock_guard lock(mutex_);
  diskRefreshTimer_.Reset();
}

void AutoClaim::ScheduleClaimUnmountedDiskgroup(bool delayed) {
  const std::lock_guard lock(mutex_);
  // An armed item keeps its own delay: a request for 1 s made while the 100 s item is pending does
  // not bring the mount forward.
  if (claimItem_) {
    provider_.GetLogger().Info("ClaimUnmountedDiskgroup is already scheduled");
    return;
  }
  const Lindrel::Ref<XeraSystemNukProvider> provider(&provider_);
  Xera::PyXeraCommonUtil::ScheduleTimerWrapper(
      [provider] { provider->Claims().ClaimUnmountedDiskgroupInt(); },
      delayed ? kClaimAfterStorageEvent : kClaimAfterStart, claimItem_);
}

void AutoClaim::ClaimUnmountedDiskgroupInt() {
  try {
    // Only a true answer drops the cached storage information and tells listeners; otherwise the
    // cache stays as it is.
    if (provider_.Bridge().AutoMountDiskGroups()) {
      provider_.Config().InvalidateStorageInfo();
      provider_.Notifications().PostAutoClaimDiskUpdate();
    }
  } catch (const Trunctl::Lib::TrunctlException& exception) {
    provider_.GetLogger().Error("Mount diskgroup failed with exception %1 ", exception.GetMessage());
  } catch (const Lindrel::Exception& exception) {
    provider_.GetLogger().Error("Caught lindrel exception when claim unmounted disk group: %1", exception);
  }
  // The next schedule arms a new attempt, also after a failed one.
  const std::lock_guard lock(mutex_);
  claimItem_.Reset();
}

}  // namespace Plendsvc
