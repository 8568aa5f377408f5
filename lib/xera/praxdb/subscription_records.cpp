// The life of a subscription record: creation, directory subscription and unsubscription, rescans, and the
// purge of dead records.

#include <array>
#include <new>
#include <string>

#include "pendra/log.h"
#include "subscription.h"
#include "tessr_describe.h"
#include "tessr_lib.h"

namespace {

// The record is unlinked first, so the handle's list holds no link into freed memory. The caller
// holds the handle's lock and must not touch the record afterwards.
void Free(PxdbSubscription* record) {
  record->link.Unlink();
  delete record;
}

// A rescan's entries go straight to the notification handler, as updates.
NUK_ReturnStatus DeliverScanned(void* record, void* entry, uint32_t, uint32_t) {
  PxdbSub_Notification(record, static_cast<const TESSREntryHeader*>(entry), sizeof(TESSREntryHeader), NUK_OK);
  return NUK_OK;
}

}  // namespace

PxdbBusyScope::PxdbBusyScope(PxdbHandle* handle, PxdbWriteLock& lock) : handle_(handle), lock_(lock) {
  ++handle_->busy;
}

PxdbBusyScope::~PxdbBusyScope() {
  // The lock must be held again by the time the scope ends, since the count and the purge rely on
  // it. The purge may itself release the lock for the all-gone callback, so whatever was read from
  // the list earlier may be out of date after the scope.
  if (--handle_->busy == 0) {
    PxdbSub_Purge(handle_, lock_);
  }
}

PxdbSubscription* PxdbSub_Create(PxdbHandle* handle, const PxdbSubscriptionRow& row) {
  auto* record = new (std::nothrow) PxdbSubscription{};
  if (record == nullptr) {
    return nullptr;
  }
  record->row = row;
  record->handle = handle;
  // In this state an unsubscription just kills the record. A row that is to be subscribed has to
  // be moved to state 1 by the caller.
  record->subState = PxdbSubState::kPollOnly;
  record->link.InsertBefore(&handle->subscriptions);
  return record;
}

NUK_ReturnStatus PxdbSub_Subscribe(PxdbSubscription* record, PxdbWriteLock& lock) {
  // Set before the lock is released: an unsubscription that comes in during the request then finds
  // it pending and leaves a mark for the activation, instead of declaring the record dead while
  // the directory is being given its address.
  record->subState = PxdbSubState::kRequested;
  const TESSRQuery query = record->query;
  const uint32_t extra = record->row.extra;
  const TESSRSubscriptionCallback callback = PxdbSub_CallbackFor(record->handle);
  NUK_ReturnStatus status;
  {
    const PxdbUnlocked unlocked(lock);
    status = extra != 0 ? TESSR_SubscribeWithExtra(&query, callback, record, extra)
                        : TESSR_Subscribe(&query, callback, record);
  }
  if (status != NUK_OK) {
    record->subState = PxdbSubState::kToSubscribe;
  }
  return status;
}

bool PxdbSub_Unsubscribe(PxdbSubscription* record, PxdbWriteLock& lock) {
  switch (record->subState) {
    case PxdbSubState::kPollOnly:
    case PxdbSubState::kToSubscribe:
      record->subState = PxdbSubState::kDead;
      // While the handle is busy, some caller may still hold this record across a released lock,
      // so it is only marked and a later purge frees it. Freeing it here does not call the
      // all-gone callback.
      if (record->handle->busy == 0) {
        Free(record);
      }
      return false;
    case PxdbSubState::kRequested:
      // The activation will unsubscribe it.
      record->subState = PxdbSubState::kUnsubscribeWanted;
      return true;
    case PxdbSubState::kActive: {
      // Changed before the lock is released, so a second unsubscription during the request takes
      // the default branch and sends nothing.
      record->subState = PxdbSubState::kUnsubscribing;
      const TESSRQuery query = record->query;
      const TESSRSubscriptionCallback callback = PxdbSub_CallbackFor(record->handle);
      const PxdbUnlocked unlocked(lock);
      TESSR_Unsubscribe(&query, callback, record);
      return true;
    }
    // States 4, 5 and 6 are already on their way out, so a repeated call starts nothing and
    // returns false.
    default:
      return false;
  }
}

void PxdbSub_Rescan(PxdbSubscription* record, PxdbWriteLock& lock) {
  TESSRQuery query = record->query;
  NUK_ReturnStatus status;
  {
    const PxdbUnlocked unlocked(lock);
    alignas(TESSREntryHeader) std::array<uint8_t, sizeof(TESSREntryHeader)> buffer{};
    status = TESSR_ForEachEntry(&query, DeliverScanned, record, 0, buffer.data(), buffer.size());
  }
  if (status != NUK_OK) {
    // The query is copied again under the lock because the first copy was handed to the scan by
    // address.
    const TESSRQuery asked = record->query;
    Log("Could not initiate poll for entries matching query %s: %s\n", Pxdb_DescribeQuery(&asked).c_str(),
        NUK_ReturnStatusToString(status));
  }
}

void PxdbSub_Purge(PxdbHandle* handle, PxdbWriteLock& lock) {
  bool freed = false;
  for (XeraListLinks* link = handle->subscriptions.next; link != &handle->subscriptions;) {
    PxdbSubscription* record = PxdbSub_FromLink(link);
    // Step on before the record is freed, as its link goes with it.
    link = link->next;
    if (record->subState == PxdbSubState::kDead) {
      Free(record);
      freed = true;
    }
  }
  // Only the purge that freed the last record reports it, not every purge of an empty list.
  if (freed && handle->subscriptions.IsEmpty()) {
    // This comes last because the callback runs without the lock and the list may change
    // meanwhile.
    PxdbSub_CallAllGone(handle, lock);
  }
}

void PxdbSub_CallAllGone(PxdbHandle* handle, PxdbWriteLock& lock) {
  if (handle->allGone == nullptr) {
    return;
  }
  const PxdbUnlocked unlocked(lock);
  handle->allGone(handle->allGoneContext);
}
