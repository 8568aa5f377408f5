/*
 * Empties a disk through the cluster directory: a request entry for the disk is written there, and
 * the calling thread blocks until a rewrite of that entry reports an end state. Notifications from
 * the directory client only wake the thread, which then reads the entry itself and judges its
 * state, passing on progress meanwhile. The follower is registered, then subscribed, then the
 * request is written, and scope guards undo these steps in reverse on success and on failure.
 * Failures surface as exceptions, except in the final deletion, which only logs.
 */
#include "disk_decommission.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "base/scope_guard.h"
#include "base/uuid.h"
#include "directory_write.h"
#include "lib_log.h"
#include "models.h"
#include "tessr_entry_ptr.h"
#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"
#include "xera_expr_marshal.h"
#include "xeralib/exceptions.h"
#include "xeralib/xera_info.h"

namespace Trunctl::Xera {
namespace {

using Lib::Xera::XeraCtlException;
using Trunctl::Directory::Written;

constexpr uint8_t kDiskDecomType = static_cast<uint8_t>(TESSREntryType::DISK_DECOM_STATE);
// Progress stays below 100 until the disk is out of its group.
constexpr uint32_t kMaxWaitingPercent = 99;

// What the directory says about one followed entry. The waiting thread reads the entry itself after each
// change, so a notification only counts.
struct Follower {
  // Guards the four fields below. Where both locks are needed, gFollowersMutex is taken first.
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t changes = 0;
  bool ended = false;      // The subscription has made its last call.
  bool abandoned = false;  // The process is about to exit.

  // Notifies while holding the lock, because the Follower lives on the waiting thread's stack and
  // may be destroyed once that thread sees ended.
  static void Notify(void* context, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                     NUK_ReturnStatus status) {
    auto* follower = static_cast<Follower*>(context);
    const std::lock_guard lock(follower->mutex);
    ++follower->changes;
    if (status == NUK_IS_DISABLED) {
      follower->ended = true;
    }
    follower->changed.notify_all();
  }
};

std::mutex gFollowersMutex;
std::set<Follower*> gFollowers;  // Guarded by gFollowersMutex.

// Being noreturn, it can end a switch case in Judge without a break.
[[noreturn]] void Fail(const XeraUuid& disk, const std::string& why) {
  const std::string message = "Decommission of disk " + disk.ToString() + " " + why;
  LibLog::Write(LibLog::kError, message);
  throw XeraCtlException(message);
}

std::string StatusText(NUK_ReturnStatus status) { return NUK_ReturnStatusToString(status); }

// A mode other than the two tested here, an unknown one included, becomes a no-action job.
uint32_t JobTypeOf(std::string_view evacuationMode) {
  if (evacuationMode == kEnsureObjectAccessibility) {
    return kTessrDecomJobEnsureAccessibility;
  }
  if (evacuationMode == kEvacuateAllData) {
    return kTessrDecomJobEvacuateAllData;
  }
  return kTessrDecomJobNoAction;
}

// Subscribing, reading and deleting all build on this query, so they address the same entry: owned
// by this node, keyed by the disk.
TESSRQuery EntryQuery(const XeraUuid& self, const XeraUuid& disk) {
  TESSRQuery query{};
  query.owner = self;
  query.uuid = disk;
  query.type = kDiskDecomType;
  query.flags = kTessrQueryLatestFirst;
  return query;
}

// Writes the request and returns the revision that the directory gave it.
uint64_t WriteRequest(const XeraUuid& self, const XeraUuid& disk, std::string_view evacuationMode) {
  TessrDecomStateEntry record{};
  record.decomState = kTessrDecomRequested;
  record.decomJobType = JobTypeOf(evacuationMode);
  uint32_t length = 0;
  // With no buffer this call only measures, so NUK_BUF_TOO_SMALL is the expected answer and even
  // NUK_OK counts as a failure.
  NUK_ReturnStatus status = ExprMsh_MshSingleStructure(kTessrDecomStateEntryDesc, kTessrDecomStateEntryName,
                                                       &record, &length, nullptr);
  if (status != NUK_BUF_TOO_SMALL) {
    Fail(disk, "cannot be requested: " + StatusText(status));
  }
  // The value is written into 8-aligned memory just after the header.
  std::vector<uint64_t> words((sizeof(TESSREntryHeader) + length + 7) / 8);
  // The word count is rounded up: header and value of 100 bytes together take (100 + 7) / 8 = 13
  // words, or 104 bytes. The vector zeroes them, so header fields not set below are 0.
  auto* entry = reinterpret_cast<TESSREntryHeader*>(words.data());
  status = ExprMsh_MshSingleStructure(kTessrDecomStateEntryDesc, kTessrDecomStateEntryName, &record, &length,
                                      reinterpret_cast<uint8_t*>(entry) + sizeof(TESSREntryHeader));
  if (status != NUK_OK) {
    Fail(disk, "cannot be requested: " + StatusText(status));
  }
  entry->uuid = disk;
  entry->owner = self;
  entry->type = kDiskDecomType;
  entry->flags = kTessrEntryHealthy;
  entry->valueLength = length;
  // Written blocks until the outcome is reported, so the buffer outlives the write and the
  // revision is read only afterwards.
  status = Written([&](TESSRWriteCallback callback, void* context) {
    return TESSR_UpdateEntry(entry, callback, context);
  });
  if (status != NUK_OK) {
    Fail(disk, "cannot be requested: " + StatusText(status));
  }
  return entry->revision;
}

// Looks the entry up first, since rewrites have moved it past the revision that was requested. An
// entry already gone counts as deleted. It runs from a scope guard, possibly during unwinding, so
// a failure is logged and not raised.
void DeleteEntry(const XeraUuid& self, const XeraUuid& disk) {
  TESSRQuery query = EntryQuery(self, disk);
  TESSREntryHeader header{};
  NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header);
  if (status == NUK_OK) {
    status = Written([&](TESSRWriteCallback callback, void* context) {
      return TESSR_DeleteEntry(&header, callback, context);
    });
  }
  if (status != NUK_OK && status != NUK_NOT_FOUND) {
    LibLog::Write(LibLog::kWarning, "Cannot delete the decommission entry of disk " + disk.ToString() + ": " +
                                        StatusText(status));
  }
}

// Reads the entry whole and decodes it by the length in its own header. False until someone has rewritten
// the request.
bool ReadRecord(const TESSRQuery& query, uint64_t requested, const XeraUuid& disk,
                TessrDecomStateEntry& record) {
  TessrEntryPtr entry;
  const NUK_ReturnStatus status = Tessr_FindWholeEntry(query, &entry);
  if (status == NUK_NOT_FOUND) {
    Fail(disk, "ended: its decommission entry went away");
  }
  if (status != NUK_OK) {
    Fail(disk, "cannot be followed: " + StatusText(status));
  }
  // If the request got revision 7, reading 7 is the request itself and says nothing yet; 8 or
  // later is an answer.
  if (entry->revision <= requested) {
    return false;
  }
  record = {};
  const auto* value = reinterpret_cast<const uint8_t*>(entry.get()) + sizeof(TESSREntryHeader);
  const NUK_ReturnStatus decoded =
      ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, value, entry->valueLength,
                                  kTessrDecomStateEntryName, &record);
  if (decoded != NUK_OK) {
    Fail(disk, "cannot be followed: its decommission entry does not decode: " + StatusText(decoded));
  }
  // Only the scalars are read.
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, &record);
  return true;
}

// True once the data is off the disk; throws for any other end.
bool Judge(const TessrDecomStateEntry& record, const XeraUuid& disk) {
  switch (record.decomState) {
    case kTessrDecomDone:
      return true;
    case kTessrDecomFailed:
      Fail(disk, "failed: " + StatusText(record.errorCode));
    case kTessrDecomNone:
      Fail(disk, "was aborted");
    default:
      // A code beyond the known ones fails at once, as waiting on it might never end; the
      // remaining known codes mean work in progress.
      if (record.decomState > kTessrDecomLastCode) {
        Fail(disk, "ended with the unknown code " + std::to_string(record.decomState));
      }
      return false;
  }
}

void Follow(const TESSRQuery& query, uint64_t requested, const XeraUuid& disk, Follower& follower,
            const DiskOpProgress& progress) {
  // No capped percentage equals this, so the first one is reported even when it is 0.
  uint32_t reported = UINT32_MAX;
  std::unique_lock lock(follower.mutex);
  for (;;) {
    // Taken before the read, so a change during it is not lost: if seen is 3 and a notification
    // makes it 4 meanwhile, the wait below returns immediately.
    const uint64_t seen = follower.changes;
    // After the subscription's end the entry is read once more, since it may have ended just before.
    const bool last = follower.ended;
    // Notify needs this mutex, so it is not held across directory reads or the progress callback.
    lock.unlock();
    TessrDecomStateEntry record{};
    if (ReadRecord(query, requested, disk, record)) {
      if (Judge(record, disk)) {
        return;
      }
      // A record showing 100 without the done state is reported as 99. Repeated values, and
      // operations without a task id, report nothing.
      const uint32_t percent = std::min(record.progress, kMaxWaitingPercent);
      if (percent != reported && !progress.taskId.empty()) {
        reported = percent;
        XeraInfo::diskOpProgFun(progress.taskId, progress.total, progress.index,
                                static_cast<int32_t>(percent));
      }
    }
    if (last) {
      Fail(disk, "cannot be followed: the cluster directory went away");
    }
    lock.lock();
    follower.changed.wait(lock,
                          [&]() { return follower.changes != seen || follower.ended || follower.abandoned; });
    if (follower.abandoned) {
      // Released before Fail so that logging does not hold up Notify.
      lock.unlock();
      Fail(disk, "was abandoned: the process is exiting");
    }
  }
}

}  // namespace

// DecommissionDisk does not make this check itself; called with kNoAction it would still write a
// request and wait.
bool NeedsEvacuation(std::string_view evacuationMode) {
  return evacuationMode != kNoAction && Host().IsEnabled();
}

// Returns only once the data is off the disk. It waits for the directory client's callbacks, so it
// must not run on the thread that delivers them.
void DecommissionDisk(const std::string& xeraUuid, std::string_view evacuationMode,
                      const DiskOpProgress& progress) {
  const std::optional<XeraUuid> parsed = XeraUuid::Parse(xeraUuid);
  if (!parsed) {
    throw XeraCtlException("Cannot decommission a disk without a xera UUID: '" + xeraUuid + "'");
  }
  const XeraUuid disk = *parsed;
  XeraUuid self{};
  const NUK_ReturnStatus selfStatus = TESSR_GetSelfUUID(&self);
  if (selfStatus != NUK_OK) {
    Fail(disk, "cannot be requested: the cluster directory cannot be reached: " + StatusText(selfStatus));
  }
  LibLog::Write(LibLog::kInfo,
                "Decommissioning disk " + disk.ToString() + " with mode " + std::string(evacuationMode));

  Follower follower;
  {
    const std::lock_guard lock(gFollowersMutex);
    gFollowers.insert(&follower);
  }
  // Declared after the follower, so the pointer leaves the set before the object is destroyed.
  const Platform::ScopeGuard forget([&]() {
    const std::lock_guard lock(gFollowersMutex);
    gFollowers.erase(&follower);
  });

  // Followed before it is written, so that no rewrite by the daemon goes unseen.
  const TESSRQuery query = EntryQuery(self, disk);
  const NUK_ReturnStatus subscribed = TESSR_Subscribe(&query, &Follower::Notify, &follower);
  // Fails before the next guard exists, which would otherwise wait for an end that never comes.
  if (subscribed != NUK_OK) {
    Fail(disk, "cannot be followed: " + StatusText(subscribed));
  }
  // Waits for the subscription's last call, because Notify writes through a raw pointer to this
  // stack frame.
  const Platform::ScopeGuard unsubscribe([&]() {
    TESSR_Unsubscribe(&query, &Follower::Notify, &follower);
    std::unique_lock lock(follower.mutex);
    follower.changed.wait(lock, [&]() { return follower.ended; });
  });

  const uint64_t requested = WriteRequest(self, disk, evacuationMode);
  // Runs before the unsubscription, so the deletion may still notify the follower, which merely
  // counts it.
  const Platform::ScopeGuard remove([&]() { DeleteEntry(self, disk); });
  Follow(query, requested, disk, follower, progress);
  LibLog::Write(LibLog::kInfo, "Data of disk " + disk.ToString() + " evacuated");
}

// Wakes the waiting threads without waiting for them to finish; a decommission registered later is
// not marked. Holding gFollowersMutex throughout keeps each pointer valid, since a follower must
// take it to leave the set.
void AbandonDiskDecommissions() {
  const std::lock_guard lock(gFollowersMutex);
  for (Follower* follower : gFollowers) {
    const std::lock_guard own(follower->mutex);
    follower->abandoned = true;
    follower->changed.notify_all();
  }
}

}  // namespace Trunctl::Xera
