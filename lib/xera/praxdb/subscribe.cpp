// Following the directory: the default subscription of a whole cluster, explicit subscriptions of single
// objects, their removal, and the periodic refresh.

#include <chrono>
#include <new>
#include <vector>

#include "base/clock.h"
#include "pendra/log.h"
#include "pendra/poll.h"
#include "require.h"
#include "subscription.h"
#include "xera_pxdb_tessr.h"

namespace {

// Default subscriptions: every UUID, every revision, passed to the kernel side.
inline constexpr uint8_t kDefaultQueryFlags =
    kTessrQueryAnyUuid | kTessrQueryAnyRevision | kTessrQueryKernelOnly;
inline constexpr uint8_t kExplicitQueryFlags = kTessrQueryAnyRevision | kTessrQueryKernelOnly;

void PeriodicRefresh(void* handle) { Pxdb_Refresh(static_cast<PxdbHandle*>(handle), 0); }

template <typename Function>
void ForEachRecord(PxdbHandle* handle, const Function& function) {
  // The caller keeps the handle busy, so no record is unlinked while the lock is released.
  for (XeraListLinks* link = handle->subscriptions.next; link != &handle->subscriptions; link = link->next) {
    function(PxdbSub_FromLink(link));
  }
}

void UnsubscribeAll(const std::vector<PxdbSubscription*>& records, PxdbWriteLock& lock) {
  for (PxdbSubscription* record : records) {
    (void)PxdbSub_Unsubscribe(record, lock);
  }
}

bool Reserve(std::vector<PxdbSubscription*>* records, size_t count) {
  try {
    records->reserve(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool IsNullUuid(const XeraUuid* uuid) { return uuid == nullptr || uuid->IsNull(); }

// The rows of the object type that an explicit subscription's entry type stands for.
NUK_ReturnStatus ExplicitRows(uint8_t entryType, const PxdbSubscriptionRow** rows, uint32_t* count) {
  *count = 0;
  if (entryType < static_cast<uint8_t>(TESSREntryType::NODE) ||
      entryType > static_cast<uint8_t>(TESSREntryType::DISCARDED_COMPONENTS)) {
    return NUK_BAD_PARAM;
  }
  const PxdbObjectType type = PxdbRows_PrimaryObjectType(entryType);
  if (type == PxdbObjectUnknown) {
    return NUK_BAD_PARAM;
  }
  // Discarded components have no rows: nothing to subscribe. Under the reduced table nodes and composites
  // have none either, and are refused.
  return PxdbRows_ForObjectType(type, rows, count) ? NUK_OK : NUK_BAD_PARAM;
}

// What an explicit subscription names: the rows of its entry type, and the UUID, owner and notify function
// that its records carry. A null UUID stands for any, no callback for the store's own.
struct ExplicitTarget {
  const PxdbSubscriptionRow* rows[kPxdbMaxRowsPerObject] = {};
  uint32_t rowCount = 0;
  XeraUuid uuid{};
  XeraUuid owner{};
  PxdbNotifyFn notify = nullptr;
};

// Under the store's lock. NUK_BAD_PARAM for an entry type without explicit subscriptions.
NUK_ReturnStatus FindExplicitTarget(const PxdbHandle* handle, uint8_t entryType, const XeraUuid* uuid,
                                    const XeraUuid* owner, PxdbNotifyFn callback, ExplicitTarget* target) {
  if (const NUK_ReturnStatus valid = ExplicitRows(entryType, target->rows, &target->rowCount);
      valid != NUK_OK) {
    return valid;
  }
  target->uuid = IsNullUuid(uuid) ? XeraUuid{} : *uuid;
  target->owner = IsNullUuid(owner) ? XeraUuid{} : *owner;
  target->notify = callback != nullptr ? callback : handle->notify;
  return NUK_OK;
}

bool Matches(const PxdbSubscription* record, uint8_t entryType, const XeraUuid& uuid, const XeraUuid& owner,
             PxdbNotifyFn notify, void* context) {
  return record->subState != PxdbSubState::kDead && record->query.type == entryType &&
         record->query.uuid == uuid && record->query.owner == owner && record->notify == notify &&
         record->context == context;
}

NUK_ReturnStatus SubscribeExplicit(PxdbHandle* handle, uint8_t entryType, const XeraUuid* uuid,
                                   const XeraUuid* owner, PxdbNotifyFn callback, void* context,
                                   uint32_t* count, bool sync) {
  *count = 0;
  PxdbWriteLock lock(Pxdb_Lock(handle));
  ExplicitTarget target;
  if (const NUK_ReturnStatus valid = FindExplicitTarget(handle, entryType, uuid, owner, callback, &target);
      valid != NUK_OK) {
    return valid;
  }
  bool exists = false;
  ForEachRecord(handle, [&](const PxdbSubscription* record) {
    exists = exists || Matches(record, entryType, target.uuid, target.owner, target.notify, context);
  });
  if (exists) {
    return NUK_EXISTS;
  }

  const PxdbBusyScope busy(handle, lock);
  std::vector<PxdbSubscription*> made;
  if (!Reserve(&made, target.rowCount)) {
    return NUK_NO_MEMORY;
  }
  for (uint32_t i = 0; i < target.rowCount; ++i) {
    PxdbSubscription* record = PxdbSub_Create(handle, *target.rows[i]);
    if (record == nullptr) {
      UnsubscribeAll(made, lock);
      *count = 0;
      return NUK_NO_MEMORY;
    }
    made.push_back(record);
    record->row.extra = 0;
    record->query.type = record->row.entryType;
    record->query.uuid = target.uuid;
    record->query.owner = target.owner;
    record->query.flags = kExplicitQueryFlags | (IsNullUuid(owner) ? kTessrQueryAnyOwner : 0) |
                          (IsNullUuid(uuid) ? kTessrQueryAnyUuid : 0);
    record->initialPhase = 1;
    record->notify = target.notify;
    record->context = context;
    if (sync) {
      PxdbSub_Rescan(record, lock);
    }
    record->subState = PxdbSubState::kToSubscribe;
    if (PxdbSub_Subscribe(record, lock) != NUK_OK) {
      UnsubscribeAll(made, lock);
      *count = 0;
      return NUK_FAILURE;
    }
    ++*count;
  }
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus Pxdb_TESSRSubscribeDefault(PxdbHandle* handle, uint8_t mode) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  {
    PxdbWriteLock lock(Pxdb_Lock(handle));
    PxdbRows_SelectReduced(mode == kPxdbReducedRows);
    const PxdbBusyScope busy(handle, lock);
    std::vector<PxdbSubscription*> made;
    if (!Reserve(&made, PxdbRows_Active().size())) {
      Log("Cannot subscribe to TESSR: %s\n", NUK_ReturnStatusToString(NUK_NO_MEMORY));
      return NUK_NO_MEMORY;
    }
    for (const PxdbSubscriptionRow& row : PxdbRows_Active()) {
      if (row.defaultSet == 0) {
        continue;
      }
      PxdbSubscription* record = PxdbSub_Create(handle, row);
      if (record == nullptr) {
        Log("Cannot subscribe to TESSR: %s\n", NUK_ReturnStatusToString(NUK_NO_MEMORY));
        UnsubscribeAll(made, lock);
        return NUK_NO_MEMORY;
      }
      made.push_back(record);
      record->query.type = row.entryType;
      record->query.flags = kDefaultQueryFlags | (row.allOwners != 0 ? kTessrQueryAnyOwner : 0);
      record->query.owner = row.allOwners != 0 ? XeraUuid{} : kTessrLocalNodeUuid;
      record->initialPhase = 0;
      record->notify = handle->notify;
      record->context = handle->notifyContext;
      PxdbSub_Rescan(record, lock);
      record->subState = row.pollOnly != 0 ? PxdbSubState::kPollOnly : PxdbSubState::kToSubscribe;
    }
    ForEachRecord(handle, [&lock](PxdbSubscription* record) {
      if (record->subState == PxdbSubState::kToSubscribe) {
        (void)PxdbSub_Subscribe(record, lock);
      }
    });
  }
  if (!Poll_CB_RTime(PeriodicRefresh, handle, kPxdbRefreshIntervalMicros, true)) {
    Log("Cannot register TESSR poll callback.\n");
    return NUK_NO_MEMORY;
  }
  return NUK_OK;
}

NUK_ReturnStatus Pxdb_TESSRUnsubscribe(PxdbHandle* handle) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  if (!Poll_CB_RTimeRemove(PeriodicRefresh, handle, true)) {
    Log("praxDB cannot uninstall poll callback (never registered?).\n");
  }
  PxdbWriteLock lock(Pxdb_Lock(handle));
  if (handle->subscriptions.IsEmpty()) {
    PxdbSub_CallAllGone(handle, lock);
    return NUK_OK;
  }
  const PxdbBusyScope busy(handle, lock);
  ForEachRecord(handle, [&lock](PxdbSubscription* record) { (void)PxdbSub_Unsubscribe(record, lock); });
  return NUK_OK;
}

NUK_ReturnStatus Pxdb_SubscribeExplicit(PxdbHandle* handle, uint8_t entryType, const XeraUuid* uuid,
                                        const XeraUuid* owner, PxdbNotifyFn callback, void* context,
                                        uint32_t* count) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(count != nullptr, "count != NULL");
  return SubscribeExplicit(handle, entryType, uuid, owner, callback, context, count, false);
}

NUK_ReturnStatus Pxdb_SubscribeExplicitSync(PxdbHandle* handle, uint8_t entryType, const XeraUuid* uuid,
                                            const XeraUuid* owner, PxdbNotifyFn callback, void* context,
                                            uint32_t* count) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(count != nullptr, "count != NULL");
  return SubscribeExplicit(handle, entryType, uuid, owner, callback, context, count, true);
}

NUK_ReturnStatus Pxdb_UnSubscribeExplicit(PxdbHandle* handle, uint8_t entryType, const XeraUuid* uuid,
                                          const XeraUuid* owner, PxdbNotifyFn callback, void* context,
                                          uint32_t* count) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(count != nullptr, "count != NULL");
  *count = 0;
  PxdbWriteLock lock(Pxdb_Lock(handle));
  ExplicitTarget target;
  if (const NUK_ReturnStatus valid = FindExplicitTarget(handle, entryType, uuid, owner, callback, &target);
      valid != NUK_OK) {
    return valid;
  }
  const PxdbBusyScope busy(handle, lock);
  for (uint32_t i = 0; i < target.rowCount; ++i) {
    ForEachRecord(handle, [&](PxdbSubscription* record) {
      if (Matches(record, target.rows[i]->entryType, target.uuid, target.owner, target.notify, context) &&
          PxdbSub_Unsubscribe(record, lock)) {
        ++*count;
      }
    });
  }
  return NUK_OK;
}

void Pxdb_Refresh(PxdbHandle* handle, uint8_t force) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  const auto start = Platform::Clock::now();
  {
    PxdbWriteLock lock(Pxdb_Lock(handle));
    const PxdbBusyScope busy(handle, lock);
    ForEachRecord(handle, [&lock, force](PxdbSubscription* record) {
      const PxdbSubState state = record->subState;
      const bool due = state == PxdbSubState::kPollOnly || state == PxdbSubState::kToSubscribe;
      if (state == PxdbSubState::kDead || (force == 0 && !due)) {
        return;
      }
      PxdbSub_Rescan(record, lock);
      if (record->subState == PxdbSubState::kToSubscribe) {
        (void)PxdbSub_Subscribe(record, lock);
      }
    });
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Platform::Clock::now() - start);
  if (took.count() > kPxdbSlowRefreshMicros) {
    Log("PXDB refresh took %ld usec", static_cast<long>(took.count()));
  }
}
