/*
 * Watches this node's disk decommission through its directory entry and ends it when it is
 * cancelled, runs out of time or goes silent. Those paths meet in EndRemovalWith, which stores a
 * fault for the waiting thread and then writes an abort into the entry. BeginRemoval hands out a
 * generation number that a removal's timers and cancel callback carry, so that late ones find it
 * outdated and do nothing. Disk changes take a separate path, where a work item waits for the
 * disk's status entry before the notification goes out. No directory call is made under mutex_.
 */
#include "disk_decom_tracker.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "config_cache.h"
#include "decom_entries.h"
#include "kiv/base_types.h"
#include "notification_queue.h"
#include "status/return_status.h"
#include "tessr_entry_ptr.h"
#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"
#include "xera_expr_marshal.h"
#include "xeralib/nukctl.h"
#include "xeraplend/task_monitor.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/work_items.h"

namespace Plendsvc {
namespace {

using Lindrel::System::ScheduledItem;
using NukCtl::Xera::XeraUtil;

constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int64_t kCheckPeriod = 10 * kMicrosecondsPerSecond;
// Without an update of a disk decommission entry for this long, the decommission counts as stuck.
constexpr int64_t kStuckDecommission = 1800 * kMicrosecondsPerSecond;
constexpr std::chrono::seconds kCancelCleanupStep{30};
constexpr uint32_t kDiskStatusWaitSeconds = 10;
constexpr int kDiskStatusAttempts = 3;
constexpr int64_t kDiskStatusRetryDelay = 5;
// The first disk version whose placement daemon answers a cancel request.
constexpr uint32_t kCancellableDiskVersion = 7;

constexpr const char kNoDecomFound[] = "No disk decommission operation found.  Skipping TESSR abort handler";

std::string StatusText(uint32_t status) { return NUK_ReturnStatusToString(status); }

// Every state but failed and done counts as active, so an entry whose cancel is already requested
// or being cleaned up is still found by FindActiveDiskDecomEntry.
bool IsActive(uint32_t code) { return code != kTessrDecomFailed && code != kTessrDecomDone; }

// The disk decommission entries that this node owns.
TESSRQuery ActiveDiskDecomQuery() {
  TESSRQuery query{};
  query.owner = kTessrLocalNodeUuid;
  query.type = static_cast<uint8_t>(TESSREntryType::DISK_DECOM_STATE);
  query.flags = kTessrQueryAnyUuid | kTessrQueryAnyRevision;
  return query;
}

// Timers and work items outlive the call that schedules them. They capture this reference and
// reach the tracker through the provider, so both still exist when they run.
Lindrel::Ref<XeraSystemNukProvider> Hold(XeraSystemNukProvider& provider) {
  return Lindrel::Ref<XeraSystemNukProvider>(&provider);
}

// Frees an unmarshalled record and the entry it points into.
struct FoundEntry {
  TESSREntryHeader* raw = nullptr;
  TessrDecomStateEntry record{};
  // The record goes first because it points into the raw entry. With raw null nothing is released,
  // which UpdateDiskDecomEntry uses after a find that returned no entry.
  ~FoundEntry() {
    if (raw != nullptr) {
      ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, &record);
      exprDefaultAlloc.Free(raw);
    }
  }
};

}  // namespace

DiskDecomTracker::DiskDecomTracker(XeraSystemNukProvider& provider) : provider_(provider) {}

DiskDecomTracker::~DiskDecomTracker() = default;

// Directory notifications.

void DiskDecomTracker::RearmDiskDecomAbortTimer(uint32_t status) {
  const std::lock_guard lock(mutex_);
  // Any of these statuses restarts the full 1800 seconds: after updates at 0 and at 1000 seconds
  // the handler runs at 2800. A status in neither branch leaves the timer as it is.
  if (status == NUK_OK || status == NUK_IS_ENABLED || status == NUK_EOVERFLOW) {
    // The old timer is cancelled before its handle is replaced. Otherwise it would still fire at
    // its own time and abort a decommission that has just shown progress.
    if (rearmTimer_) {
      rearmTimer_->Cancel();
      rearmTimer_.Reset();
    }
    const Lindrel::Ref<XeraSystemNukProvider> provider = Hold(provider_);
    Xera::PyXeraCommonUtil::ScheduleTimerWrapper(
        [provider] { provider->DiskDecom().DiskDecomAbortHandler(); }, kStuckDecommission, rearmTimer_);
  } else if (status == NUK_NOT_FOUND || status == NUK_IS_DISABLED) {
    provider_.GetLogger().Info("Canceling timer");
    if (rearmTimer_) {
      rearmTimer_->Cancel();
      rearmTimer_.Reset();
    }
  }
}

void DiskDecomTracker::PostCapacityChangeUpdate(uint32_t status, const XeraUuid& disk) {
  provider_.GetLogger().Info("Capacity update triggered for %1 with code %2",
                             XeraUtil::XeraUuidToString(disk), StatusText(status));
  // A deleted disk has no status entry to wait for, and an overflow names no disk, so both are
  // notified at once.
  if ((status != NUK_OK && status != NUK_IS_ENABLED) || disk.IsNull()) {
    PostCapacityChangeUpdateNotify();
    return;
  }
  const Lindrel::Ref<XeraSystemNukProvider> provider = Hold(provider_);
  // The wait can block for 10 seconds, and this method is called from the directory's poll thread,
  // so the wait moves to a work item.
  Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper(
      [provider, disk] { provider->DiskDecom().TESSRWaitForDiskStatusEntry(disk, 1); });
}

// Waits for the disk's status entry so that the notification finds it in place. Attempts 1 to 3
// each wait up to 10 seconds, and attempt 4 gives up with a warning. The notification goes out
// either way, once for each call that began with attempt 1.
void DiskDecomTracker::TESSRWaitForDiskStatusEntry(const XeraUuid& disk, int attempt) {
  const std::string uuid = XeraUtil::XeraUuidToString(disk);
  if (attempt > kDiskStatusAttempts) {
    provider_.GetLogger().Warning("Retry timed out to get status entry for disk %1", uuid);
    PostCapacityChangeUpdateNotify();
    return;
  }
  TESSRQuery query{};
  query.uuid = disk;
  query.type = static_cast<uint8_t>(TESSREntryType::DISK_STATUS);
  query.flags = kTessrQueryAnyOwner | kTessrQueryLatestFirst;
  const NUK_ReturnStatus status = TESSR_WaitForEntry(&query, kDiskStatusWaitSeconds);
  if (status == NUK_OK) {
    PostCapacityChangeUpdateNotify();
    return;
  }
  provider_.GetLogger().Warning("TESSR failed to get status entry for disk %1 with error: %2. Retry it.",
                                uuid, StatusText(status));
  const Lindrel::Ref<XeraSystemNukProvider> provider = Hold(provider_);
  // The handle is dropped when this method returns, so the tracker has no means to cancel a
  // pending retry.
  Lindrel::Ref<ScheduledItem> retry;
  Xera::PyXeraCommonUtil::ScheduleTimerWrapper(
      [provider, disk, attempt] { provider->DiskDecom().TESSRWaitForDiskStatusEntry(disk, attempt + 1); },
      kDiskStatusRetryDelay, retry);
}

void DiskDecomTracker::PostCapacityChangeUpdateNotify() {
  provider_.Notifications().PostAutoClaimDiskUpdate();
}

// One removal's watch.

uint64_t DiskDecomTracker::BeginRemoval() {
  const std::lock_guard lock(mutex_);
  fault_.Reset();
  return ++generation_;
}

void DiskDecomTracker::EndRemoval() {
  const std::lock_guard lock(mutex_);
  fault_.Reset();
  // The step makes everything that still holds the old number outdated. If BeginRemoval returned
  // 5, the value is now 6, and a timer that fires late with 5 fails IsCurrent.
  ++generation_;
}

bool DiskDecomTracker::IsCurrent(uint64_t generation) const {
  const std::lock_guard lock(mutex_);
  return generation_ == generation;
}

bool DiskDecomTracker::SetFault(const FaultRef& fault, std::optional<uint64_t> generation) {
  const std::lock_guard lock(mutex_);
  // The comparison and the store share one lock, so a removal cannot end between them and leave
  // its fault to the next one. Without a generation the fault is stored unconditionally. A later
  // fault replaces an earlier one.
  if (generation && *generation != generation_) {
    return false;
  }
  fault_ = fault;
  return true;
}

FaultRef DiskDecomTracker::DiskDecomFault() const {
  const std::lock_guard lock(mutex_);
  return fault_;
}

void DiskDecomTracker::ThrowDiskDecomFault() const {
  // DiskDecomFault returns its own reference and has released mutex_ by then, so the throw happens
  // without the lock. The stored fault stays and is thrown again on the next call, until
  // BeginRemoval or EndRemoval clears it.
  if (const FaultRef fault = DiskDecomFault()) {
    fault->Throw();
  }
}

void DiskDecomTracker::WatchTaskCancel(const TaskRef& task, uint64_t generation) {
  if (!task) {
    return;
  }
  const Lindrel::Ref<XeraSystemNukProvider> provider = Hold(provider_);
  // The task can be cancelled after its removal has ended, so the callback carries the generation
  // and CancelRemoval ignores an outdated one.
  Xera::PyXeraMOProviderUtil::TaskMonQueueCancelCallback(
      task, [provider, generation](Xera::PyXeraMOProviderUtil::XeraAsyncTask* /*cancelled*/) {
        provider->DiskDecom().CancelRemoval(generation);
      });
}

void DiskDecomTracker::ArmCheckTimerLocked(uint64_t generation) {
  const Lindrel::Ref<XeraSystemNukProvider> provider = Hold(provider_);
  Xera::PyXeraCommonUtil::ScheduleTimerWrapper(
      [provider, generation] {
        DiskDecomTracker& tracker = provider->DiskDecom();
        // The state check runs without the provider's lock because it reads and writes the
        // directory. The removal may end meanwhile, so the timer handle and the generation are
        // looked at again under the lock. Without that second look a cancelled timer would arm
        // itself again.
        if (tracker.IsCurrent(generation)) {
          tracker.CheckDiskDecomState();
          std::lock_guard lock(*provider);
          if (tracker.checkTimer_ && tracker.IsCurrent(generation)) {
            tracker.ArmCheckTimerLocked(generation);
          }
        }
      },
      kCheckPeriod, checkTimer_);
}

// When the time is up the removal ends with a timeout fault, unless its generation is outdated.
// The product below is computed in 64 bits: 3600 seconds make 3600000000 microseconds, more than a
// 32-bit integer holds.
void DiskDecomTracker::ArmAbortTimerLocked(int32_t timeoutSeconds, uint64_t generation) {
  const Lindrel::Ref<XeraSystemNukProvider> provider = Hold(provider_);
  Xera::PyXeraCommonUtil::ScheduleTimerWrapper(
      [provider, generation] {
        provider->DiskDecom().EndRemovalWith(Lindrel::MakeRef<Kiv::Fault::Timedout>(), generation,
                                             kNoDecomFound);
      },
      timeoutSeconds * kMicrosecondsPerSecond, abortTimer_);
}

void DiskDecomTracker::CancelRemovalTimersLocked() {
  // The stuck-decommission timer is not in this list, as it follows the directory entry and not
  // one removal. Emptying checkTimer_ also tells a check that is already running not to arm itself
  // again.
  for (Lindrel::Ref<ScheduledItem>* timer : {&abortTimer_, &checkTimer_}) {
    if (*timer) {
      (*timer)->Cancel();
      timer->Reset();
    }
  }
}

// Blocks the calling thread while an earlier cancel is still being cleaned up, looking again every
// 30 seconds. It returns as soon as the entry is gone or in another state, and leaves by exception
// when a fault is stored.
void DiskDecomTracker::WaitForDiskDecomCancel() {
  const auto cleaningUp = [this]() {
    TessrDecomStateEntry record{};
    if (!XeraUtil::FindDiskDecommEntry(XeraUuid{}, record)) {
      return false;
    }
    provider_.GetLogger().Verbose("Disk decommission state: %1", record.decomState);
    return record.decomState == kTessrDecomCancelRequested || record.decomState == kTessrDecomCancelCleaning;
  };
  if (!cleaningUp()) {
    return;
  }
  ThrowDiskDecomFault();
  do {
    provider_.GetLogger().Info("Decommission cancel is ongoing, retry after %1 seconds",
                               static_cast<int>(kCancelCleanupStep.count()));
    Platform::Clock::SleepFor(kCancelCleanupStep);
    if (!cleaningUp()) {
      return;
    }
    // A fault stored during the sleep is noticed only here, up to 30 seconds later. It is thrown
    // only if the clean-up still goes on, since the return above comes first.
    ThrowDiskDecomFault();
  } while (true);
}

// The handlers.

void DiskDecomTracker::CancelDiskDecomOp(const TaskRef& /*task*/) { CancelRemoval(std::nullopt); }

void DiskDecomTracker::CancelRemoval(std::optional<uint64_t> generation) {
  // A task cancelled after its removal ended has nothing to cancel.
  if (generation && !IsCurrent(*generation)) {
    return;
  }
  provider_.GetLogger().Warning("Cancelling in-progress disk decommissing operation");
  EndRemovalWith(Lindrel::MakeRef<Quelo::Fault::RequestCanceled>(), generation,
                 "No disk decommission operation found Skipping TESSR abort handler");
}

// Runs when the entry has seen no update for 1800 seconds. That timer belongs to no particular
// removal, hence no generation.
void DiskDecomTracker::DiskDecomAbortHandler() {
  EndRemovalWith(Lindrel::MakeRef<Kiv::Fault::Timedout>(), std::nullopt, kNoDecomFound);
}

void DiskDecomTracker::EndRemovalWith(const FaultRef& fault, std::optional<uint64_t> generation,
                                      const char* noneFound) {
  // The fault is stored before the directory is searched, so a waiting thread gets it even when no
  // active entry is found or the search fails. An outdated generation stops here, before the entry
  // of a newer removal could be aborted.
  if (!SetFault(fault, generation)) {
    return;
  }
  XeraUuid disk{};
  if (!FindActiveDiskDecomEntry(disk)) {
    provider_.GetLogger().Info(noneFound);
    return;
  }
  AbortDiskDecomEntry(disk);
}

void DiskDecomTracker::CheckDiskDecomState() {
  XeraUuid disk{};
  if (!FindActiveDiskDecomEntry(disk)) {
    provider_.GetLogger().Info(kNoDecomFound);
    return;
  }
  // Writes the entry back with its state as found; only an abort changes it.
  UpdateDiskDecomEntry(disk, false);
}

uint32_t DiskDecomTracker::AbortDiskDecomEntry(const XeraUuid& disk) {
  return UpdateDiskDecomEntry(disk, true);
}

uint32_t DiskDecomTracker::UpdateDiskDecomEntry(const XeraUuid& disk, bool abort) {
  const XeraTessrUtil::TessrUtil scope;
  const Lindrel::Service::Logger& logger = provider_.GetLogger();
  const std::string uuid = XeraUtil::XeraUuidToString(disk);
  logger.Info("Trying to update decommission state entry in TESSR.");
  FoundEntry found;
  if (!XeraUtil::FindDiskDecommEntryWithoutCleanup(disk, found.raw, found.record)) {
    // The library deletes the entry when the decommission ends; writing one now would ask for another.
    found.raw = nullptr;
    logger.Info("No decommission state entry left for disk %1", uuid);
    return NUK_NOT_FOUND;
  }
  TessrDecomStateEntry& record = found.record;
  logger.Info("Disk decom state changed to %1", record.decomState);
  if (abort) {
    logger.Info("Abort disk decommissioning for UUID: %1", uuid);
    // A cancel request is written only when the decommission has a state, the highest disk version
    // in the cluster is at least 7 and the feature is enabled. With version 6, or the feature off,
    // the state becomes kTessrDecomNone instead.
    const bool cancellable = record.decomState != kTessrDecomNone &&
                             XeraUtil::GetMaxDiskVersionInCluster() >= kCancellableDiskVersion &&
                             XeraUtil::IsXeraFeatureEnabled(NukCtl::Xera::XERAFeature::kDecommissionCancel);
    record.decomState = cancellable ? kTessrDecomCancelRequested : kTessrDecomNone;
  }

  // The buffer size grows with the object list: a count of 2 gives 48 + 656 = 704 bytes. The
  // variable is passed by address to the marshalling call, and its value afterwards goes into the
  // header as the payload length.
  uint32_t length = (24 * record.affObjList.count) + 656;
  // Whole 64-bit words give the header its alignment, and adding 7 before the division rounds up:
  // 705 bytes become 89 words, or 712 bytes. The vector also zeroes the header fields that are not
  // set below.
  std::vector<uint64_t> words((sizeof(TESSREntryHeader) + length + 7) / 8);
  auto* entry = reinterpret_cast<TESSREntryHeader*>(words.data());
  NUK_ReturnStatus status =
      ExprMsh_MshSingleStructure(kTessrDecomStateEntryDesc, kTessrDecomStateEntryName, &record, &length,
                                 reinterpret_cast<uint8_t*>(entry) + sizeof(TESSREntryHeader));
  if (status != NUK_OK) {
    logger.Error("Failed to marshal TESSR decommission state entry: %1", StatusText(status));
    return status;
  }
  entry->uuid = disk;
  entry->owner = kTessrLocalNodeUuid;
  entry->type = static_cast<uint8_t>(TESSREntryType::DISK_DECOM_STATE);
  entry->valueLength = length;
  // A context of its own: the node decommission's may be busy with a write of this node's entry.
  const Lindrel::Ref<TESSRContext> context = provider_.DecomEntryStore().MakeTemporaryContext();
  status = provider_.DecomEntryStore().SetPendingAndUpdate(entry, *context);
  if (status != NUK_OK) {
    logger.Error("Failed to update decommission state entry in TESSR: %1", StatusText(status));
  }
  return status;
}

// Returns true only for an entry that was found, read and is active; a failed lookup gives false
// like a missing entry. The id is written before the payload is read, so callers may use it only
// after true.
bool DiskDecomTracker::FindActiveDiskDecomEntry(XeraUuid& disk) {
  const Lindrel::Service::Logger& logger = provider_.GetLogger();
  TESSRQuery query = ActiveDiskDecomQuery();
  TESSREntryHeader header{};
  // A header-sized find comes first, so that the usual case of no entry ends here before a whole
  // entry is fetched.
  NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header);
  if (status != NUK_OK) {
    logger.Error("Failed to get decommission state entry header: %1", StatusText(status));
    return false;
  }
  // The entry may change after the first find, so it is fetched whole and read by its own length.
  TessrEntryPtr entry;
  status = Tessr_FindWholeEntry(ActiveDiskDecomQuery(), &entry);
  if (status != NUK_OK) {
    logger.Error("Failed to get decommission state entry: %1", StatusText(status));
    return false;
  }
  disk = entry->uuid;
  TessrDecomStateEntry record{};
  status =
      ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc,
                                  reinterpret_cast<const uint8_t*>(entry.get()) + sizeof(TESSREntryHeader),
                                  entry->valueLength, kTessrDecomStateEntryName, &record);
  if (status != NUK_OK) {
    logger.Error("Failed to unmarshal TESSR decommission state entry: %1", StatusText(status));
    return false;
  }
  // Worked out before the record is released on the next line.
  const bool active = IsActive(record.decomState);
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, &record);
  return active;
}

}  // namespace Plendsvc
