#pragma once

// The subscription records of a placement database handle and what is done with them: subscribing,
// unsubscribing, rescans, purges, and the handling of each notification. Internal to the database.
//
// Records live in the handle's list, in creation order, and every field of a record is guarded by the
// handle's lock. Functions here that take a held lock (PxdbWriteLock) may release and retake it; the
// record they are given stays valid meanwhile only while the handle's busy count is raised (BusyScope),
// since a dead record is freed at once on an idle handle.

#include <cstdint>
#include <mutex>

#include "subscription_rows.h"
#include "tessr_entry.h"
#include "tessr_lib.h"
#include "xera_list.h"
#include "xera_pxdb_handle.h"

enum class PxdbSubState : uint8_t {
  kPollOnly = 0,     // Never subscribed.
  kToSubscribe = 1,  // New, or its subscription request failed.
  kRequested = 2,    // Subscription requested.
  kActive = 3,
  kUnsubscribeWanted = 4,  // Unsubscribed while the request was still pending.
  kUnsubscribing = 5,      // Unsubscription requested.
  kDead = 6,               // Freed at once, or by the next purge while the handle is busy.
};

struct PxdbSubscription {
  XeraListLinks link;  // First: a record is found from its link.
  PxdbSubscriptionRow row;
  TESSRQuery query;
  PxdbHandle* handle;
  uint8_t initialPhase;  // While 1, every update is stored even when the handler reports no change.
  PxdbSubState subState;
  PxdbNotifyFn notify;
  void* context;
};

using PxdbWriteLock = std::unique_lock<SyncRWLock>;

// Releases a held lock for its scope.
class PxdbUnlocked {
 public:
  explicit PxdbUnlocked(PxdbWriteLock& lock) : lock_(lock) { lock_.unlock(); }
  PxdbUnlocked(const PxdbUnlocked&) = delete;
  ~PxdbUnlocked() { lock_.lock(); }

 private:
  PxdbWriteLock& lock_;
};

// Keeps the handle's records alive while the lock is released; the last scope to end purges.
class PxdbBusyScope {
 public:
  PxdbBusyScope(PxdbHandle* handle, PxdbWriteLock& lock);
  PxdbBusyScope(const PxdbBusyScope&) = delete;
  ~PxdbBusyScope();

 private:
  PxdbHandle* handle_;
  PxdbWriteLock& lock_;
};

inline PxdbSubscription* PxdbSub_FromLink(XeraListLinks* link) {
  return reinterpret_cast<PxdbSubscription*>(link);
}

// A new record for `row`, appended to the handle's list, or null when memory is short. The caller fills in
// the query and the rest.
PxdbSubscription* PxdbSub_Create(PxdbHandle* handle, const PxdbSubscriptionRow& row);

// Requests the directory subscription of a record in state 1 (releasing the lock for the request); a
// refused request leaves it in state 1 and is returned.
NUK_ReturnStatus PxdbSub_Subscribe(PxdbSubscription* record, PxdbWriteLock& lock);
// True when a directory unsubscription is under way for the record (states 2 and 3).
bool PxdbSub_Unsubscribe(PxdbSubscription* record, PxdbWriteLock& lock);
// Delivers every current entry that matches the record's query as an update, without the lock. The caller
// keeps the handle busy.
void PxdbSub_Rescan(PxdbSubscription* record, PxdbWriteLock& lock);
// Frees every dead record; calls the all-gone callback (without the lock) when the list is then empty.
void PxdbSub_Purge(PxdbHandle* handle, PxdbWriteLock& lock);
// Calls the all-gone callback without the lock, when the handle has one.
void PxdbSub_CallAllGone(PxdbHandle* handle, PxdbWriteLock& lock);

// The directory's callback for a record's subscription, by handle mode.
void PxdbSub_Notification(void* record, const TESSREntryHeader* header, uint32_t length,
                          NUK_ReturnStatus status);
void PxdbSub_DeferNotification(void* record, const TESSREntryHeader* header, uint32_t length,
                               NUK_ReturnStatus status);
inline TESSRSubscriptionCallback PxdbSub_CallbackFor(const PxdbHandle* handle) {
  return handle->mode == kPxdbHandleOnDeliveringThread ? PxdbSub_Notification : PxdbSub_DeferNotification;
}

// An added or changed entry, and a removed one; called without the lock. The removal's status is
// NUK_NOT_FOUND for a primary entry whose object was not cached.
void PxdbSub_HandleUpdate(PxdbSubscription* record, const TESSREntryHeader* header);
NUK_ReturnStatus PxdbSub_HandleRemoval(PxdbSubscription* record, const TESSREntryHeader* header);
// After lost notifications: removes objects whose entry is gone (rows with staleScan) and re-reads every
// entry. Called with the lock held, which it releases meanwhile.
void PxdbSub_RecoverOverflow(PxdbSubscription* record, PxdbWriteLock& lock);
