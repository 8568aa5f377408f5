// Reading one event of the device and handing it to whoever asked for it.

#include <cerrno>
#include <mutex>

#include "base/scope_guard.h"
#include "callback_scope.h"
#include "context.h"
#include "device.h"
#include "pendra/log.h"
#include "shutdown.h"
#include "status_callbacks.h"
#include "subscriptions.h"

namespace {

template <typename Record>
Record* TakeByCookie(TESSRContext* context, XeraListLinks* list, uint64_t cookie) {
  const std::lock_guard lock(*context->mainLock);
  Record* record = TessrFindByCookie<Record>(list, cookie);
  if (record != nullptr) {
    record->links.Unlink();
  }
  return record;
}

void DeliverOutcome(TESSRContext* context, TESSREvent& event) {
  TessrPending* pending = TakeByCookie<TessrPending>(context, &context->pending, event.cookie);
  if (pending == nullptr) {
    Warning("Outcome for unknown request 0x%lx\n", event.cookie);
    return;
  }
  if (pending->kind == TessrPendingKind::kWrite && pending->writeCallback != nullptr) {
    // The caller sees the revision that the directory gave its entry before hearing of it.
    if (pending->operation == TESSROperation::ENTRY_UPDATE) {
      pending->entry->revision = event.header.revision;
    }
    pending->writeCallback(pending->callbackContext, pending->entry, pending->entryLength, event.status);
  } else if (pending->kind == TessrPendingKind::kPromote && pending->requestCallback != nullptr) {
    pending->requestCallback(pending->callbackContext, event.status);
  }
  delete pending;
}

void DeliverConfigChanged(TESSRContext* context, const TESSREvent& event) {
  TessrConfigChange* change = TakeByCookie<TessrConfigChange>(context, &context->configChanges, event.cookie);
  if (change == nullptr) {
    Warning("Completion for unknown configuration change 0x%lx\n", event.cookie);
    return;
  }
  change->callback(change->callbackContext, NUK_OK);
  delete change;
}

void Acknowledge(int device, uint64_t token) {
  TESSRFindAckPayload payload{token};
  const TessrReply reply = TessrDevice_Call(device, TESSROperation::FIND_ASYNC_ACK, &payload, sizeof payload);
  if (reply.Failed()) {
    Warning("ioctl returned %d: %s\n", reply.result, Err_Errno2String(errno));
  }
}

void DeliverFindResult(TESSRContext* context, int device, const TESSREvent& event) {
  if (event.status != NUK_OK) {
    TessrFind* find = TakeByCookie<TessrFind>(context, &context->finds, event.cookie);
    if (find != nullptr) {
      find->callback(find->callbackContext, nullptr, 0, event.status);
      delete find;
    }
    return;
  }
  TessrFind* find;
  {
    const std::lock_guard lock(*context->mainLock);
    find = TessrFindByCookie<TessrFind>(&context->finds, event.cookie);
  }
  // Only this thread ends a find, and the context cannot end while this call is in flight.
  if (find != nullptr) {
    find->callback(find->callbackContext, &event.header, event.header.valueLength, NUK_OK);
  }
  Acknowledge(device, event.token);
}

void Dispatch(TESSRContext* context, int device, TESSREvent& event) {
  switch (static_cast<TESSREventType>(event.type)) {
    case TESSREventType::kNotification:
      TessrDeliverNotification(context, event);
      return;
    case TESSREventType::kOutcome:
      DeliverOutcome(context, event);
      return;
    case TESSREventType::kConfigChanged:
      DeliverConfigChanged(context, event);
      return;
    case TESSREventType::kFindResult:
      DeliverFindResult(context, device, event);
      return;
    case TESSREventType::kStatus:
      TessrChangeStatus(context, event.statusWord);
      return;
  }
  Warning("Unhandled event type %u\n", event.type);
}

// One caller at a time processes a context's events; a second one is a fault of the program.
void EnterEventProcessing(TESSRContext* context) {
  const std::lock_guard lock(*context->mainLock);
  if (context->eventThread != std::thread::id()) {
    Panic_NotReached(kTessrSource, __LINE__);
  }
  context->eventThread = std::this_thread::get_id();
}

void LeaveEventProcessing(TESSRContext* context) {
  const std::lock_guard lock(*context->mainLock);
  context->eventThread = std::thread::id();
}

}  // namespace

NUK_ReturnStatus TESSRMI_ProcessEvents(TESSRContext* context, uint32_t* readiness) {
  if (context == nullptr || readiness == nullptr) {
    return NUK_BAD_PARAM;
  }
  const TessrOperation operation(context);
  if (operation.Status() != NUK_OK) {
    return operation.Status();
  }
  EnterEventProcessing(context);
  const Platform::ScopeGuard leave([context] { LeaveEventProcessing(context); });

  const uint32_t ready = *readiness;
  // Left readable, so that a caller's loop reads on until nothing waits.
  *readiness = kTessrReadable;
  if ((ready & kTessrReadable) == 0) {
    return NUK_OK;
  }
  TESSREvent event;
  bool delivered = false;
  if (NUK_ReturnStatus status = TessrDevice_ReadEvent(operation.Device(), &event, &delivered);
      status != NUK_OK || !delivered) {
    return status;
  }
  const TessrCallbackScope scope(context, TessrCallbackScope::Kind::kEvents);
  Dispatch(context, operation.Device(), event);
  return NUK_OK;
}

NUK_ReturnStatus TESSR_ProcessEvents(uint32_t* readiness) {
  return TESSRMI_ProcessEvents(TessrProcessContext(), readiness);
}
