// Recovery after a subscription lost notifications: objects whose entry vanished meanwhile are removed,
// then every current entry is read again.

#include <new>
#include <utility>
#include <vector>

#include "pendra/log.h"
#include "subscription.h"
#include "tessr_describe.h"
#include "tessr_lib.h"

namespace {

struct Candidate {
  XeraUuid uuid;
  XeraUuid owner;
};

struct Collector {
  const PxdbSubscriptionRow* row;
  std::vector<Candidate>* candidates;
};

void CollectCandidate(const XeraUuid*, PxdbObject** object, void* context) {
  auto* collector = static_cast<Collector*>(context);
  const PxdbObjectHeader& header = (*object)->header;
  if (header.type != collector->row->objectType) {
    return;
  }
  try {
    collector->candidates->push_back({header.uuid, header.owner});
  } catch (const std::bad_alloc&) {
    Log("Failed to add stale entry %s of type %d to list\n", Pxdb_UuidText(header.uuid).c_str(),
        static_cast<int>(collector->row->kind));
  }
}

bool EntryExists(uint8_t type, const Candidate& candidate) {
  TESSRQuery query{};
  query.owner = candidate.owner;
  query.uuid = candidate.uuid;
  query.type = type;
  query.flags = kTessrQueryLatestFirst;
  return TESSR_FindEntry(&query, 0, nullptr, 0) != NUK_NOT_FOUND;
}

// The objects of the row's type whose entry of the row's type is gone. Their UUIDs and owners are copied
// under the lock, and the directory is asked after it is released (the caller's).
std::vector<TESSREntryHeader> FindStale(PxdbSubscription* record, PxdbWriteLock& lock) {
  const PxdbSubscriptionRow& row = record->row;
  std::vector<Candidate> candidates;
  Collector collector{&row, &candidates};
  Pxdb_ForEachEntryNoLock(record->handle, CollectCandidate, &collector);
  std::vector<TESSREntryHeader> stale;
  const PxdbUnlocked unlocked(lock);
  for (const Candidate& candidate : candidates) {
    if (EntryExists(row.entryType, candidate)) {
      continue;
    }
    TESSREntryHeader header{};
    header.uuid = candidate.uuid;
    header.owner = candidate.owner;
    header.type = row.entryType;
    header.flags = kTessrEntryHealthy;
    try {
      stale.push_back(header);
      Log("Adding stale entry %s of type %d to list\n", Pxdb_UuidText(candidate.uuid).c_str(),
          static_cast<int>(row.kind));
    } catch (const std::bad_alloc&) {
      Log("Failed to add stale entry %s of type %d to list\n", Pxdb_UuidText(candidate.uuid).c_str(),
          static_cast<int>(row.kind));
    }
  }
  return stale;
}

}  // namespace

void PxdbSub_RecoverOverflow(PxdbSubscription* record, PxdbWriteLock& lock) {
  Log("TESSR overflow found on pxdb entry type %d", static_cast<int>(record->row.kind));
  Pxdb_CountTessrOverflow();
  {
    const PxdbBusyScope busy(record->handle, lock);
    if (record->row.staleScan != 0) {
      const std::vector<TESSREntryHeader> stale = FindStale(record, lock);
      const PxdbUnlocked unlocked(lock);
      for (const TESSREntryHeader& header : stale) {
        (void)PxdbSub_HandleRemoval(record, &header);
      }
    }
    PxdbSub_Rescan(record, lock);
  }
  Log("TESSR overflow processed");
}
