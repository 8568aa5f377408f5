// What the directory tells a subscription record: activation, end, lost notifications, removals and
// updates; and the deferral of each to the poll loop for handles that ask for it.

#include <chrono>
#include <cstring>
#include <new>

#include "base/clock.h"
#include "pendra/log.h"
#include "pendra/poll.h"
#include "subscription.h"
#include "tessr_describe.h"
#include "xera_pxdb_tessr.h"

namespace {

// The place that the stop after an impossible status names, as it always has, so that searches of old
// logs keep finding it.
inline constexpr char kTessrSubscriptionSource[] = "lib/xera/praxDB/praxDB_tessr";
inline constexpr int kUnexpectedStatusLine = 2425;

// A notification on its way to the poll loop.
struct DeferredNotification {
  PxdbSubscription* record;
  bool hasHeader;
  TESSREntryHeader header;
  NUK_ReturnStatus status;
};

void RunDeferred(void* context) {
  auto* deferred = static_cast<DeferredNotification*>(context);
  PxdbSub_Notification(deferred->record, deferred->hasHeader ? &deferred->header : nullptr,
                       deferred->hasHeader ? sizeof deferred->header : 0, deferred->status);
  delete deferred;
}

void Activated(PxdbSubscription* record, PxdbWriteLock& lock) {
  if (record->subState == PxdbSubState::kUnsubscribeWanted) {
    record->subState = PxdbSubState::kActive;
    (void)PxdbSub_Unsubscribe(record, lock);
    return;
  }
  record->subState = PxdbSubState::kActive;
  // The rescan releases the lock; the busy count keeps the record until initialPhase is set.
  const PxdbBusyScope busy(record->handle, lock);
  PxdbSub_Rescan(record, lock);
  record->initialPhase = 0;
}

void Ended(PxdbSubscription* record, PxdbWriteLock& lock) {
  PxdbHandle* handle = record->handle;
  record->subState = PxdbSubState::kDead;
  const PxdbNotifyFn notify = record->notify;
  void* const context = record->context;
  if (handle->busy == 0) {
    record->link.Unlink();
    delete record;
  }
  if (notify != nullptr) {
    const PxdbUnlocked unlocked(lock);
    notify(nullptr, PxdbChangeSubscriptionEnded, context);
  }
  if (handle->subscriptions.IsEmpty()) {
    PxdbSub_CallAllGone(handle, lock);
  }
}

int64_t MicrosSince(Platform::Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Platform::Clock::now() - start).count();
}

}  // namespace

void PxdbSub_Notification(void* context, const TESSREntryHeader* header, uint32_t, NUK_ReturnStatus status) {
  auto* record = static_cast<PxdbSubscription*>(context);
  PxdbHandle* handle = record->handle;
  const auto start = Platform::Clock::now();
  PxdbWriteLock lock(Pxdb_Lock(handle));
  if (record->subState == PxdbSubState::kDead) {
    return;
  }
  switch (status) {
    case NUK_IS_ENABLED:
      Activated(record, lock);
      break;
    case NUK_IS_DISABLED:
      Ended(record, lock);
      break;
    case NUK_EOVERFLOW:
      PxdbSub_RecoverOverflow(record, lock);
      break;
    // Only the entries' own changes are counted, each with its time: a rescan or a recovery is counted
    // through the entries that it delivers, so no time is counted twice.
    case NUK_NOT_FOUND:
      lock.unlock();
      (void)PxdbSub_HandleRemoval(record, header);
      Pxdb_CountTessrUpdate(static_cast<uint64_t>(MicrosSince(start)));
      break;
    case NUK_OK:
      lock.unlock();
      PxdbSub_HandleUpdate(record, header);
      Pxdb_CountTessrUpdate(static_cast<uint64_t>(MicrosSince(start)));
      break;
    default: {
      // The directory client delivers no other status.
      const TESSRQuery query = record->query;
      Log("TESSR subscription %s returned unexpected error: %s\n", Pxdb_DescribeQuery(&query).c_str(),
          NUK_ReturnStatusToString(status));
      Panic_NotReached(kTessrSubscriptionSource, kUnexpectedStatusLine);
    }
  }
}

void PxdbSub_DeferNotification(void* record, const TESSREntryHeader* header, uint32_t,
                               NUK_ReturnStatus status) {
  auto* deferred = new (std::nothrow) DeferredNotification{};
  if (deferred == nullptr) {
    Log("Failed with out of memory \n");
    return;
  }
  deferred->record = static_cast<PxdbSubscription*>(record);
  deferred->hasHeader = header != nullptr;
  if (header != nullptr) {
    std::memcpy(&deferred->header, header, sizeof deferred->header);
  }
  deferred->status = status;
  if (!Poll_Callback(PollClass::kMain, kPollNoFlags, RunDeferred, deferred, PollEventType::kMainLoop)) {
    Log("Failed to register process event callback.\n");
    delete deferred;
  }
}
