// Blocking waits for an entry and for the arena. They follow the directory through the process-wide
// context, whichever context guards them, and count as in flight there until they return; a shutdown of
// that context therefore releases them before it waits for its operations.

#include <chrono>
#include <cstring>
#include <mutex>

#include "callback_scope.h"
#include "context.h"
#include "semaphore.h"
#include "status_callbacks.h"
#include "subscriptions.h"

namespace {

Platform::Clock::time_point DeadlineOf(uint32_t timeoutSeconds) {
  return timeoutSeconds == 0 ? Platform::Clock::time_point::max()
                             : Platform::Clock::now() + std::chrono::seconds(timeoutSeconds);
}

// The events that would end a wait come through the process-wide context, so a wait from one of its
// callbacks would hold up the very thread that has to deliver them.
bool CalledFromCallback() { return TessrCallbackScope::InsideCallback(TessrProcessContext()); }

// Registers a wait with the context that guards it, unless the context is shutting down already.
class WaiterRegistration {
 public:
  WaiterRegistration(TESSRContext* context, TessrWaiter* waiter) : context_(context), waiter_(waiter) {
    const std::lock_guard lock(*context->mainLock);
    if (!context->deinitialising) {
      waiter->links.InsertBefore(&context->waiters);
      registered_ = true;
    }
  }
  WaiterRegistration(const WaiterRegistration&) = delete;
  ~WaiterRegistration() {
    if (registered_) {
      const std::lock_guard lock(*context_->mainLock);
      waiter_->links.Unlink();
    }
  }

  bool Registered() const { return registered_; }

 private:
  TESSRContext* context_;
  TessrWaiter* waiter_;
  bool registered_ = false;
};

// A wait for an entry, on the waiting caller's stack. The found slot opens when a matching entry exists or
// the subscription ends; the ended slot when the subscription's last call has been made.
struct EntryWait {
  TessrWaiter waiter{{}, Release, this};
  TESSRQuery query{};
  TessrSemaphore found;
  TessrSemaphore ended;
  std::mutex mutex;  // guards the result and lastCallMade
  NUK_ReturnStatus result = NUK_NOT_INITIALIZED;
  bool lastCallMade = false;

  // Settles the result unless something settled it first, and opens the found slot.
  void Settle(NUK_ReturnStatus status, bool overwritesSuccess) {
    {
      const std::lock_guard lock(mutex);
      if (result == NUK_NOT_INITIALIZED || (overwritesSuccess && result == NUK_OK)) {
        result = status;
      } else {
        return;
      }
    }
    found.Post();
  }
  NUK_ReturnStatus Result() {
    const std::lock_guard lock(mutex);
    return result;
  }

  // Posted under the lock: a waiter that a shutdown woke must not see the flag and return while the post
  // is still under way.
  void MarkLastCall() {
    const std::lock_guard lock(mutex);
    lastCallMade = true;
    ended.Post();
  }
  bool LastCallMade() {
    const std::lock_guard lock(mutex);
    return lastCallMade;
  }

  // A wait whose subscription is ending must not wait for its last call either: the shutdown may have
  // stopped the thread that would deliver it.
  static void Release(void* context) {
    auto* wait = static_cast<EntryWait*>(context);
    wait->Settle(NUK_IS_DISABLED, false);
    wait->ended.Post();
  }
};

// Runs on the event-processing thread.
void EntryWaitCallback(void* context, const TESSREntryHeader* /*header*/, uint32_t /*length*/,
                       NUK_ReturnStatus status) {
  auto* wait = static_cast<EntryWait*>(context);
  if (status == NUK_EOVERFLOW || status == NUK_IS_ENABLED) {
    // Whatever matches exists already. A find rewrites its query, which must stay as subscribed.
    TESSRQuery copy = wait->query;
    status = TESSRMI_FindEntry(TessrProcessContext(), &copy, 0, nullptr, 0);
  }
  if (status == NUK_OK) {
    wait->Settle(NUK_OK, true);
  } else if (status == NUK_IS_DISABLED) {
    wait->Settle(NUK_IS_DISABLED, false);
    // The last touch of the wait: it may return the moment this is done.
    wait->MarkLastCall();
  }
}

// Returns once the subscription's last call has been made, or once a shutdown released the wait and the
// wait is taken out of its subscription record.
void AwaitLastCall(EntryWait* wait) {
  for (;;) {
    wait->ended.Wait();
    if (wait->LastCallMade()) {
      return;
    }
    // Released. Out of the list already, the record is having its last call, which opens the slot again.
    if (TessrDetachSubscription(TessrProcessContext(), EntryWaitCallback, wait)) {
      return;
    }
  }
}

// Ends the wait's subscription and returns once no call of it can come any more.
void EndSubscription(EntryWait* wait) {
  switch (TessrUnsubscribe(TessrProcessContext(), &wait->query, EntryWaitCallback, wait)) {
    case TessrUnsubscribed::kSent:
    case TessrUnsubscribed::kInactive:
    case TessrUnsubscribed::kNoMatch:  // out of the list already: its last call is under way or done
      AwaitLastCall(wait);
      return;
    case TessrUnsubscribed::kRefused:
    case TessrUnsubscribed::kUndelivered:
      // No last call will come: take the wait out of the record, once a call under way has finished.
      if (!TessrDetachSubscription(TessrProcessContext(), EntryWaitCallback, wait)) {
        AwaitLastCall(wait);
      }
      return;
  }
}

NUK_ReturnStatus WaitForEntry(TESSRContext* context, const TESSRQuery* query, uint32_t timeoutSeconds) {
  if (context == nullptr || query == nullptr) {
    return NUK_BAD_PARAM;
  }
  if (CalledFromCallback()) {
    return NUK_NOT_PERMITTED;
  }
  const TessrOperation operation(context);
  if (operation.Status() != NUK_OK) {
    return operation.Status();
  }
  EntryWait wait;
  std::memcpy(&wait.query, query, kTessrQuerySignificantBytes);
  const WaiterRegistration registration(context, &wait.waiter);
  if (!registration.Registered()) {
    return NUK_NOT_INITIALIZED;
  }
  if (NUK_ReturnStatus status =
          TESSRMI_Subscribe(TessrProcessContext(), &wait.query, EntryWaitCallback, &wait, 0);
      status != NUK_OK) {
    return status;
  }
  const NUK_ReturnStatus result =
      wait.found.WaitUntil(DeadlineOf(timeoutSeconds)) ? wait.Result() : NUK_TIMEOUT;
  EndSubscription(&wait);
  return result;
}

// A wait for the arena, on the waiting caller's stack.
struct ArenaWait {
  TessrWaiter waiter{{}, Release, this};
  TessrSemaphore mapped;
  std::mutex mutex;
  NUK_ReturnStatus result = NUK_OK;

  // The shutdown's answer: the arena will not come while this context lives.
  static void Release(void* context) {
    auto* wait = static_cast<ArenaWait*>(context);
    {
      const std::lock_guard lock(wait->mutex);
      wait->result = NUK_NOT_INITIALIZED;
    }
    wait->mapped.Post();
  }
};

void ArenaStatusCallback(void* context, uint32_t status) {
  if ((status & kTessrStatusArenaMapped) != 0) {
    static_cast<ArenaWait*>(context)->mapped.Post();
  }
}

}  // namespace

NUK_ReturnStatus TESSRMI_WaitForEntry(TESSRContext* context, const TESSRQuery* query,
                                      uint32_t timeoutSeconds) {
  return WaitForEntry(context, query, timeoutSeconds);
}

NUK_ReturnStatus TESSR_WaitForEntry(const TESSRQuery* query, uint32_t timeoutSeconds) {
  return WaitForEntry(TessrProcessContext(), query, timeoutSeconds);
}

NUK_ReturnStatus TESSRMI_WaitForMembership(TESSRContext* context, uint32_t timeoutSeconds) {
  TESSRQuery query{};
  query.type = static_cast<uint8_t>(TESSREntryType::SUB_CLUSTER_MEMBERSHIP);
  query.flags = kTessrQueryAnyOwner | kTessrQueryAnyUuid | kTessrQueryLatestFirst;
  return WaitForEntry(context, &query, timeoutSeconds);
}

NUK_ReturnStatus TESSR_WaitForMembership(uint32_t timeoutSeconds) {
  return TESSRMI_WaitForMembership(TessrProcessContext(), timeoutSeconds);
}

NUK_ReturnStatus TESSR_WaitForArenaMapping(uint32_t timeoutSeconds) {
  if (CalledFromCallback()) {
    return NUK_NOT_PERMITTED;
  }
  TESSRContext* context = TessrProcessContext();
  const TessrOperation operation(context);
  if (operation.Status() != NUK_OK) {
    return operation.Status();
  }
  ArenaWait wait;
  const WaiterRegistration registration(context, &wait.waiter);
  if (!registration.Registered()) {
    return NUK_NOT_INITIALIZED;
  }
  if (NUK_ReturnStatus status = TessrAddStatusCallback(context, ArenaStatusCallback, &wait);
      status != NUK_OK) {
    return status;
  }
  const bool posted = wait.mapped.WaitUntil(DeadlineOf(timeoutSeconds));
  TessrRemoveStatusCallback(context, ArenaStatusCallback, &wait);
  if (!posted) {
    return NUK_TIMEOUT;
  }
  const std::lock_guard lock(wait.mutex);
  return wait.result;
}
