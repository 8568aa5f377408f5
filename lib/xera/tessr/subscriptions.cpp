#include "subscriptions.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "device.h"
#include "pendra/log.h"

namespace {

bool Has(const TESSRQuery& query, uint8_t flag) { return (query.flags & flag) != 0; }

// Two subscriptions are one when they share callback and context, select with the same flags, and agree
// in every field that those flags do not wildcard. The type compares as a whole byte here.
bool SameSubscription(const TessrSubscription& record, const TESSRQuery& query,
                      TESSRSubscriptionCallback callback, void* callbackContext) {
  const TESSRQuery& held = record.query;
  if (record.callback != callback || record.callbackContext != callbackContext ||
      (held.flags & kTessrQuerySelectFlags) != (query.flags & kTessrQuerySelectFlags)) {
    return false;
  }
  return (Has(query, kTessrQueryAnyOwner) || held.owner == query.owner) &&
         (Has(query, kTessrQueryAnyUuid) || held.uuid == query.uuid) &&
         (Has(query, kTessrQueryAnyType) || held.type == query.type) &&
         (Has(query, kTessrQueryAnyRevision | kTessrQueryLatestFirst) || held.revision == query.revision);
}

TessrSubscription* FindSubscription(TESSRContext* context, const TESSRQuery& query,
                                    TESSRSubscriptionCallback callback, void* callbackContext) {
  for (XeraListLinks* link = context->subscriptions.next; link != &context->subscriptions;
       link = link->next) {
    TessrSubscription* record = TessrRecordOf<TessrSubscription>(link);
    if (SameSubscription(*record, query, callback, callbackContext)) {
      return record;
    }
  }
  return nullptr;
}

TESSRSubscribePayload PayloadOf(const TessrSubscription& record, uint32_t extra) {
  TESSRSubscribePayload payload{};
  payload.cookie = TessrCookieOf(&record);
  std::memcpy(payload.query, &record.query, sizeof payload.query);
  payload.extra = extra;
  return payload;
}

// Sent under the main lock, so that the record is in the list before its first notification is read.
NUK_ReturnStatus SendSubscribe(int device, TessrSubscription* record, uint32_t extra) {
  TESSRSubscribePayload payload = PayloadOf(*record, extra);
  const TessrReply reply = TessrDevice_Call(device, TESSROperation::SUBSCRIBE, &payload, sizeof payload);
  if (reply.Failed()) {
    Warning("ioctl(SUBSCRIBE) returned %d: %s\n", reply.result, Err_Errno2String(errno));
    return NUK_FAILURE;
  }
  return reply.status;
}

TessrUnsubscribed SendUnsubscribe(int device, const TessrSubscription& record) {
  TESSRSubscribePayload payload = PayloadOf(record, 0);
  const TessrReply reply = TessrDevice_Call(device, TESSROperation::UNSUBSCRIBE, &payload, sizeof payload);
  if (reply.Failed()) {
    Warning("ioctl(UNSUBSCRIBE) returned %d: %s\n", reply.result, Err_Errno2String(errno));
    return TessrUnsubscribed::kUndelivered;
  }
  if (reply.status != NUK_OK) {
    Warning("ioctl(UNSUBSCRIBE) failed: %s\n", NUK_ReturnStatusToString(reply.status));
    return TessrUnsubscribed::kRefused;
  }
  return TessrUnsubscribed::kSent;
}

}  // namespace

NUK_ReturnStatus TESSRMI_Subscribe(TESSRContext* context, const TESSRQuery* query,
                                   TESSRSubscriptionCallback callback, void* callbackContext,
                                   uint32_t extra) {
  if (context == nullptr || query == nullptr || callback == nullptr) {
    return NUK_BAD_PARAM;
  }
  const TessrOperation operation(context);
  if (operation.Status() != NUK_OK) {
    return operation.Status();
  }
  auto* record = new (std::nothrow) TessrSubscription{};
  if (record == nullptr) {
    return NUK_NO_MEMORY;
  }
  record->active = true;
  std::memcpy(&record->query, query, kTessrQuerySignificantBytes);
  record->callback = callback;
  record->callbackContext = callbackContext;

  const std::lock_guard lock(*context->mainLock);
  // An inactive one counts too: its last notification is still to come.
  if (FindSubscription(context, record->query, callback, callbackContext) != nullptr) {
    delete record;
    return NUK_EXISTS;
  }
  if (NUK_ReturnStatus status = SendSubscribe(operation.Device(), record, extra); status != NUK_OK) {
    delete record;
    return status;
  }
  record->links.InsertBefore(&context->subscriptions);
  return NUK_OK;
}

NUK_ReturnStatus TESSR_Subscribe(const TESSRQuery* query, TESSRSubscriptionCallback callback,
                                 void* callbackContext) {
  return TESSRMI_Subscribe(TessrProcessContext(), query, callback, callbackContext, 0);
}

NUK_ReturnStatus TESSR_SubscribeWithExtra(const TESSRQuery* query, TESSRSubscriptionCallback callback,
                                          void* callbackContext, uint32_t extra) {
  return TESSRMI_Subscribe(TessrProcessContext(), query, callback, callbackContext, extra);
}

TessrUnsubscribed TessrUnsubscribe(TESSRContext* context, const TESSRQuery* query,
                                   TESSRSubscriptionCallback callback, void* callbackContext) {
  const TessrOperation operation(context);
  if (operation.Status() != NUK_OK) {
    return TessrUnsubscribed::kRefused;
  }
  TESSRQuery wanted{};
  std::memcpy(&wanted, query, kTessrQuerySignificantBytes);
  const std::lock_guard lock(*context->mainLock);
  TessrSubscription* record = FindSubscription(context, wanted, callback, callbackContext);
  if (record == nullptr) {
    return TessrUnsubscribed::kNoMatch;
  }
  if (!record->active) {
    return TessrUnsubscribed::kInactive;
  }
  // Inactive whatever the directory says: a refused record waits in the list for the end of the context.
  record->active = false;
  const TessrUnsubscribed sent = SendUnsubscribe(operation.Device(), *record);
  // A callback that unsubscribes itself must not wait for its own call to end.
  if (sent == TessrUnsubscribed::kUndelivered && context->eventThread == std::this_thread::get_id()) {
    return TessrUnsubscribed::kRefused;
  }
  return sent;
}

void TESSRMI_Unsubscribe(TESSRContext* context, const TESSRQuery* query, TESSRSubscriptionCallback callback,
                         void* callbackContext) {
  if (context == nullptr || query == nullptr || callback == nullptr) {
    return;
  }
  // An unsubscription that never reached the directory gets no last notification. The caller hears of
  // the end all the same, once a call under way has finished, so that nothing waits for it for ever; the
  // record stays in the list, detached, for the context's end.
  if (TessrUnsubscribe(context, query, callback, callbackContext) == TessrUnsubscribed::kUndelivered &&
      TessrDetachSubscription(context, callback, callbackContext)) {
    callback(callbackContext, nullptr, 0, NUK_IS_DISABLED);
  }
}

void TESSR_Unsubscribe(const TESSRQuery* query, TESSRSubscriptionCallback callback, void* callbackContext) {
  TESSRMI_Unsubscribe(TessrProcessContext(), query, callback, callbackContext);
}

bool TessrDetachSubscription(TESSRContext* context, TESSRSubscriptionCallback callback,
                             void* callbackContext) {
  std::unique_lock lock(*context->mainLock);
  for (XeraListLinks* link = context->subscriptions.next; link != &context->subscriptions;
       link = link->next) {
    TessrSubscription* record = TessrRecordOf<TessrSubscription>(link);
    if (record->callback == callback && record->callbackContext == callbackContext) {
      record->callback = nullptr;
      context->changed->Wait(lock, [record] { return record->callbacksRunning == 0; });
      return true;
    }
  }
  return false;
}

void TessrDeliverNotification(TESSRContext* context, const TESSREvent& event) {
  const bool last = event.status == NUK_IS_DISABLED;
  TESSRSubscriptionCallback callback;
  void* callbackContext;
  TessrSubscription* record;
  {
    const std::lock_guard lock(*context->mainLock);
    record = TessrFindByCookie<TessrSubscription>(&context->subscriptions, event.cookie);
    if (record == nullptr) {
      Warning("Notification for unknown subscription 0x%lx\n", event.cookie);
      return;
    }
    callback = record->callback;
    callbackContext = record->callbackContext;
    // Out of the list before the last call, so that the caller may subscribe again from the moment it
    // learns of the end.
    if (last) {
      record->links.Unlink();
    } else {
      record->callbacksRunning++;
    }
  }
  const bool withHeader = event.status == NUK_OK || event.status == NUK_NOT_FOUND;
  if (callback != nullptr) {
    callback(callbackContext, withHeader ? &event.header : nullptr,
             withHeader ? static_cast<uint32_t>(sizeof(TESSREntryHeader)) : 0, event.status);
  }
  if (last) {
    delete record;
    return;
  }
  const std::lock_guard lock(*context->mainLock);
  if (--record->callbacksRunning == 0 && record->callback == nullptr) {
    Sync_BroadcastCondVar(context->changed.get());
  }
}

void TessrEndSubscription(TessrSubscription* subscription) {
  subscription->active = false;
  if (subscription->callback != nullptr) {
    subscription->callback(subscription->callbackContext, nullptr, 0, NUK_IS_DISABLED);
  }
  delete subscription;
}
