// One added, changed or removed directory entry applied to the store, and the subscriber told of it.

#include <memory>
#include <utility>

#include "directory_reads.h"
#include "entry_handlers.h"
#include "pendra/log.h"
#include "subscription.h"
#include "tessr_describe.h"
#include "xera_pxdb_tessr.h"

namespace {

using enum TESSREntryType;

// What the subscriber is told once the lock is released; the object copy is freed after the call.
class Notice {
 public:
  // Copies the callback and its context out of the record, so Deliver() reads nothing from the
  // record itself.
  explicit Notice(const PxdbSubscription* record) : notify_(record->notify), context_(record->context) {}
  // Two notices holding the same object_ would both free it.
  Notice(const Notice&) = delete;
  // object_ is still null here when nothing was set or when the removed object was not cached.
  ~Notice() { Pxdb_FreePxdbObject(object_); }

  bool Wanted() const { return notify_ != nullptr; }
  // Takes ownership of `object`, which may be null. Call it at most once per notice, since a
  // second call would overwrite the first pointer without freeing it.
  void Set(uint32_t change, PxdbObject* object) {
    due_ = true;
    change_ = change;
    object_ = object;
  }
  // A copy of a stored object, which must exist; the caller holds the lock.
  void SetCopyOf(uint32_t change, PxdbHandle* handle, const XeraUuid& uuid) {
    // The retrieved object belongs to the caller, so the notice can keep it beyond the lock.
    // Without a callback the copy is not made at all, and if the retrieval fails no notification
    // becomes due.
    PxdbObject* copy = nullptr;
    if (Wanted() && Pxdb_RetrieveEntryNoLock(handle, &uuid, &copy) == NUK_OK) {
      Set(change, copy);
    }
  }
  // Without the lock.
  void Deliver() {
    // due_ is kept apart from object_ because a removal may be announced with a null object.
    if (due_ && notify_ != nullptr) {
      notify_(object_, change_, context_);
    }
  }

 private:
  PxdbNotifyFn notify_;
  void* context_;
  bool due_ = false;
  uint32_t change_ = 0;
  PxdbObject* object_ = nullptr;
};

// Lets ObjectPtr free an object on every early return, until release() hands it to the store or to
// a notice.
struct FreeObject {
  void operator()(PxdbObject* object) const { Pxdb_FreePxdbObject(object); }
};
using ObjectPtr = std::unique_ptr<PxdbObject, FreeObject>;

// A row concerns objects of its own type alone; health rows concern any.
bool RowConcerns(const PxdbSubscriptionRow& row, const PxdbObject* object) {
  return row.objectType == PxdbObjectUnknown || object->header.type == row.objectType;
}

void LogIgnored(const TESSREntryHeader* header, const PxdbObject* object) {
  Log("Ignoring entry %s for a cached object of type %s\n", Pxdb_DescribeEntry(header).c_str(),
      Pxdb_ObjectTypeName(object->header.type));
}

inline constexpr char kConfigStateZero[] = "Found configState 0 after ";

// Placement treats an object in configuration state 0 as inaccessible; say when one comes about.
void DiagnoseComposite(const PxdbObject* object, const char* message, const TESSREntryHeader* header) {
  // The object must be a composite, since info.composite is read without a check; callers test the
  // header type first.
  const PxdbCompositeInfo& composite = *object->info.composite;
  const XeraConfigurationPolicyState& state = composite.policyState;
  const uint64_t treeCsn = composite.config != nullptr ? composite.config->configuration.CSN : 0;
  const uint64_t treeScsn = composite.config != nullptr ? composite.config->configuration.SCSN : 0;
  // The sequence numbers are settled when the policy or its state has none yet, or when both agree
  // with the tree. With policy.CSN 5, state.CSN 5 and a tree at 6 an update is still under way and
  // nothing is logged; with policy.CSN 0 the tree's numbers do not matter.
  const bool sequenceSettled =
      composite.policy.CSN == 0 || state.CSN == 0 ||
      (composite.policy.CSN == treeCsn && state.CSN == treeCsn && state.SCSN == treeScsn);
  if (composite.inCom == 0 && composite.memberCount == 0 && sequenceSettled && state.state == 0) {
    Log("%s%s\n", message, Pxdb_DescribeEntry(header).c_str());
  }
}

// Only nodes and disks are logged; other types pass through silently.
void LogAdded(const PxdbObject* object) {
  const PxdbUuidText uuid = Pxdb_UuidText(object->header.uuid);
  const char* type = Pxdb_ObjectTypeName(object->header.type);
  if (object->header.type == PxdbObjectNode) {
    Log("Added %s of type %s to PRAXDB, FD:%s\n", uuid.c_str(), type,
        Pxdb_UuidText(object->info.node.faultDomain.faultDomainId).c_str());
  } else if (object->header.type == PxdbObjectDisk) {
    const PxdbDiskInfo& disk = *object->info.disk;
    const char* group = disk.entry.isSsd == 0 ? "" : disk.entry.isAllFlash != 0 ? "allflash dg" : "hybrid dg";
    Log("Added %s, owner %s of type %s to PRAXDB, v%u health:%u %s", uuid.c_str(),
        Pxdb_UuidText(object->header.owner).c_str(), type, disk.formatVersion, object->health.healthFlags,
        group);
  }
}

// A new object from a primary entry, built without the lock, since its handlers read further entries.
NUK_ReturnStatus CreateObject(PxdbSubscription* record, const TESSREntryHeader* header,
                              const TESSREntryHeader* entry) {
  const PxdbSubscriptionRow& row = record->row;
  PxdbHandle* handle = record->handle;
  PxdbObject* allocated = nullptr;
  // The entry must be a primary one: its type alone decides which kind of object is allocated.
  NUK_ReturnStatus status = Pxdb_AllocPxdbObject(PxdbRows_PrimaryObjectType(header->type), &allocated);
  if (status != NUK_OK) {
    return status;
  }
  ObjectPtr object(allocated);
  // Both fields must be set before a handler runs, because Pxdb_ApplyIfPresent takes the UUID and
  // owner of the entry to fetch from the object.
  object->header.uuid = header->uuid;
  object->header.owner = header->owner;
  if (row.fetchHealth != 0) {
    PxdbEntryPtr health;
    // A missing health entry does not stop the creation: the object is marked kPxdbHealthNoEntry
    // instead. The status of the health handler is ignored as well.
    if (Pxdb_FetchEntry(static_cast<uint8_t>(HEALTH_STATUS), header->uuid, &header->owner, kPxdbFetchLatest,
                        &health) == NUK_OK) {
      uint8_t changed = 0;
      (void)PxdbHandle_Health(handle, health.get(), object.get(), &changed, 1);
    } else {
      object->health.healthFlags = kPxdbHealthNoEntry;
    }
  }
  // Taken after the health entry but before the row's own handler, so whatever that handler does
  // to the health flags is not part of the initial value.
  object->initialHealthFlags = object->health.healthFlags;
  if (row.update != nullptr) {
    uint8_t changed = 0;
    status = row.update(handle, entry, object.get(), &changed, 1);
    if (status != NUK_OK) {
      Log("Custom update function failed.\n");
      return status;
    }
  }

  Notice notice(record);
  {
    // Locked only now, after the last directory read, so that no fetch runs under the lock.
    PxdbWriteLock lock(Pxdb_Lock(handle));
    status = Pxdb_AddEntryNoLock(handle, object.get());
    if (status != NUK_OK) {
      return status;
    }
    // Released only after the add succeeded; until then a failure leaves the object to ObjectPtr,
    // which frees it.
    PxdbObject* stored = object.release();
    LogAdded(stored);
    if (stored->header.type == PxdbObjectComposite) {
      DiagnoseComposite(stored, kConfigStateZero, header);
    }
    // The subscriber gets a copy because it is called after the lock is gone, when the stored
    // object may be changed or deleted by another thread.
    notice.SetCopyOf(PxdbChangeAdded, handle, stored->header.uuid);
  }
  notice.Deliver();
  return NUK_OK;
}

// kRemoveMalformed asks the caller to remove the object after unlocking, since
// PxdbSub_HandleRemoval takes the lock itself.
enum class CachedOutcome { kDone, kFailed, kRemoveMalformed };

// A cached object updated on a working copy; the caller holds the lock.
CachedOutcome UpdateCached(PxdbSubscription* record, const TESSREntryHeader* header,
                           const TESSREntryHeader* entry, ObjectPtr copy, Notice& notice) {
  PxdbHandle* handle = record->handle;
  const PxdbSubscriptionRow& row = record->row;
  uint8_t changed = 0;
  if (row.update != nullptr) {
    // The handler changes only the working copy, so a failure halfway leaves the stored object as
    // it was.
    const NUK_ReturnStatus status = row.update(handle, entry, copy.get(), &changed, 0);
    if (status != NUK_OK) {
      Log("Custom update failed\n");
      // A primary entry that cannot be read discredits the whole object, which is then removed. A
      // bad secondary entry is only reported, and the object stays.
      if (PxdbRows_PrimaryObjectType(header->type) != PxdbObjectUnknown) {
        Log("Removing malformed primary entry %s\n", Pxdb_UuidText(header->uuid).c_str());
        return CachedOutcome::kRemoveMalformed;
      }
      return CachedOutcome::kFailed;
    }
  }
  // A null owner in the header means that none is given, so it does not clear the one already
  // stored.
  if (!header->owner.IsNull() && header->owner != copy->header.owner) {
    copy->header.owner = header->owner;
    changed = 1;
  }
  // In the initial phase an unchanged object is still written back and announced, so the
  // subscriber hears of objects that were cached before.
  if (changed == 0 && record->initialPhase == 0) {
    return CachedOutcome::kDone;
  }
  const XeraUuid uuid = copy->header.uuid;
  if (Pxdb_UpdateEntryNoLock(handle, copy.get()) != NUK_OK) {
    return CachedOutcome::kFailed;
  }
  // The store owns the object from here on; reading it through `stored` is fine only while the
  // lock is held.
  const PxdbObject* stored = copy.release();
  if (stored->header.type == PxdbObjectComposite) {
    DiagnoseComposite(stored, kConfigStateZero, header);
  }
  notice.SetCopyOf(PxdbChangeUpdated, handle, uuid);
  return CachedOutcome::kDone;
}

}  // namespace

// Call this without the lock: the removal, the fetch and the creation of a new object need it
// free. The entry is fetched first, then the lookup under the lock decides between updating a
// cached object, creating one, and ignoring the entry.
void PxdbSub_HandleUpdate(PxdbSubscription* record, const TESSREntryHeader* header) {
  PxdbHandle* handle = record->handle;
  // An unhealthy entry of a known owner means that the object is gone.
  if ((header->flags & kTessrEntryHealthy) == 0 && !header->owner.IsNull()) {
    // NUK_NOT_FOUND is expected here, as the object may never have been cached or may be gone
    // already.
    const NUK_ReturnStatus status = PxdbSub_HandleRemoval(record, header);
    if (status != NUK_OK && status != NUK_NOT_FOUND) {
      Log("Error deleting stale entry %s %s.\n", Pxdb_DescribeEntry(header).c_str(),
          NUK_ReturnStatusToString(status));
    }
    return;
  }
  PxdbEntryPtr entry;
  if (Pxdb_FetchEntry(header->type & kTessrEntryTypeMask, header->uuid, &header->owner, kPxdbFetchAnyRevision,
                      &entry) != NUK_OK) {
    Log("Failed to process TESSR update %s\n", Pxdb_DescribeEntry(header).c_str());
    return;
  }

  CachedOutcome outcome = CachedOutcome::kDone;
  {
    // Declared before the lock, so on an early return the lock is released before the notice frees
    // its object.
    Notice notice(record);
    PxdbWriteLock lock(Pxdb_Lock(handle));
    PxdbObject* found = nullptr;
    const NUK_ReturnStatus status = Pxdb_RetrieveEntryNoLock(handle, &header->uuid, &found);
    ObjectPtr copy(found);
    if (status == NUK_OK) {
      if (!RowConcerns(record->row, copy.get())) {
        LogIgnored(header, copy.get());
        return;
      }
      outcome = UpdateCached(record, header, entry.get(), std::move(copy), notice);
      // Unlocked before the callback runs, so a subscriber that uses the store does not wait for a
      // lock held by its own thread.
      lock.unlock();
      notice.Deliver();
    } else if (status != NUK_NOT_FOUND) {
      outcome = CachedOutcome::kFailed;
    } else if (PxdbRows_PrimaryObjectType(header->type) == PxdbObjectUnknown) {
      // A secondary entry of an object that is not cached: nothing to change.
      return;
    } else {
      // CreateObject fetches further entries, then takes the lock itself and sends its own notice;
      // the one declared above stays unused on this path.
      lock.unlock();
      outcome =
          CreateObject(record, header, entry.get()) == NUK_OK ? CachedOutcome::kDone : CachedOutcome::kFailed;
    }
  }
  // Handled outside the block above, where the lock is no longer held.
  if (outcome == CachedOutcome::kRemoveMalformed) {
    (void)PxdbSub_HandleRemoval(record, header);
  } else if (outcome == CachedOutcome::kFailed) {
    Log("Failed to process TESSR update %s\n", Pxdb_DescribeEntry(header).c_str());
  }
}

// Takes the lock itself. An uncached object gives NUK_OK for a secondary entry, but NUK_NOT_FOUND
// for a primary one, whose removal is still announced. An entry that does not concern the cached
// object's type is ignored with NUK_OK.
NUK_ReturnStatus PxdbSub_HandleRemoval(PxdbSubscription* record, const TESSREntryHeader* header) {
  PxdbHandle* handle = record->handle;
  const PxdbSubscriptionRow& row = record->row;
  const bool primary = PxdbRows_PrimaryObjectType(header->type) != PxdbObjectUnknown;
  const char* reason = "";
  NUK_ReturnStatus status;
  {
    Notice notice(record);
    PxdbWriteLock lock(Pxdb_Lock(handle));
    PxdbObject* found = nullptr;
    status = Pxdb_RetrieveEntryNoLock(handle, &header->uuid, &found);
    ObjectPtr copy(found);
    if (status == NUK_NOT_FOUND) {
      if (!primary) {
        return NUK_OK;
      }
      notice.Set(PxdbChangeRemoved, nullptr);
    } else if (status == NUK_OK && !RowConcerns(row, copy.get())) {
      LogIgnored(header, copy.get());
      return NUK_OK;
    } else if (status == NUK_OK) {
      uint8_t changed = 0;
      // A failing callback ends the removal: the object stays in the store unchanged and no notice
      // is set. A row without a callback keeps status at NUK_OK and goes on.
      if (row.remove != nullptr && (status = row.remove(handle, header, copy.get(), &changed, 0)) != NUK_OK) {
        reason = "Type specific remove callback failed.";
      } else if (!primary) {
        // Losing a secondary entry keeps the object; it is written back only if the callback
        // changed something.
        if (changed != 0) {
          const XeraUuid uuid = copy->header.uuid;
          if ((status = Pxdb_UpdateEntryNoLock(handle, copy.get())) != NUK_OK) {
            reason = "Cannot update entry";
          } else {
            // The store now owns the updated object, so a second copy is fetched for the
            // subscriber. A failure to get it becomes the returned status.
            copy.release();
            PxdbObject* fresh = nullptr;
            if ((status = Pxdb_RetrieveEntryNoLock(handle, &uuid, &fresh)) != NUK_OK) {
              reason = "Cannot retrieve entry.";
            } else {
              notice.Set(PxdbChangeUpdated, fresh);
            }
          }
        }
      } else {
        const uint32_t type = copy->header.type;
        if (type == PxdbObjectDisk || type == PxdbObjectNode) {
          Log("Removing %s of type %s from PRAXDB\n", Pxdb_UuidText(header->uuid).c_str(),
              Pxdb_ObjectTypeName(type));
        }
        // Deletes the stored object only. The working copy lives on and is passed to the
        // subscriber as the last known state.
        if ((status = Pxdb_DeleteEntryNoLock(handle, &header->uuid)) != NUK_OK) {
          reason = "Cannot remove entry from table.";
        } else {
          if (type == PxdbObjectComposite) {
            DiagnoseComposite(copy.get(), "Found configState 0 after deleting entry ", header);
          }
          // A header without the healthy flag, as in the stale entries that PxdbSub_HandleUpdate
          // passes on, gives PxdbChangeRemovedUnhealthy; one with the flag gives
          // PxdbChangeRemoved.
          const bool healthy = (header->flags & kTessrEntryHealthy) != 0;
          notice.Set(healthy ? PxdbChangeRemoved : PxdbChangeRemovedUnhealthy, copy.release());
        }
      }
    }
    lock.unlock();
    notice.Deliver();
  }
  // Failures for secondary entries are left to the caller through the status. A primary object
  // that was not cached is logged too, with an empty reason.
  if (primary && status != NUK_OK) {
    Log("Error handling praxDB entry remove: %s, obj: %s: %s\n", reason, Pxdb_DescribeEntry(header).c_str(),
        NUK_ReturnStatusToString(status));
  }
  return status;
}

NUK_ReturnStatus Pxdb_ApplyIfPresent(PxdbHandle* handle, PxdbObject* object, TESSREntryType type,
                                     PxdbEntryHandler apply) {
  PxdbEntryPtr entry;
  if (Pxdb_FetchEntry(static_cast<uint8_t>(type), object->header.uuid, &object->header.owner,
                      kPxdbFetchLatest, &entry) != NUK_OK) {
    return NUK_OK;
  }
  // The flag is dropped: a new object is stored whether or not this entry changed it.
  uint8_t changed = 0;
  return apply(handle, entry.get(), object, &changed, 1);
}
