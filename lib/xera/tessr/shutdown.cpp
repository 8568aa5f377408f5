/*
 * Empties the context's lists one record at a time: TessrTakeFirst unlinks a record under the main
 * lock, its callback runs with that lock released, and the record is then freed. A callback can
 * therefore take the main lock itself and no longer finds its own record.
 */
#include "shutdown.h"

#include "subscriptions.h"

namespace {

void CompletePending(TessrPending* pending) {
  // An update keeps the revision it had: the directory never assigned one.
  if (pending->kind == TessrPendingKind::kWrite && pending->writeCallback != nullptr) {
    pending->writeCallback(pending->callbackContext, pending->entry, pending->entryLength,
                           NUK_NOT_INITIALIZED);
  } else if (pending->kind == TessrPendingKind::kPromote && pending->requestCallback != nullptr) {
    pending->requestCallback(pending->callbackContext, NUK_NOT_INITIALIZED);
  }
  // Freed only after the callback, because a delete's entry is the header copy kept inside this
  // record.
  delete pending;
}

}  // namespace

void TessrEndOutstanding(TESSRContext* context) {
  while (TessrPending* pending = TessrTakeFirst<TessrPending>(context, &context->pending)) {
    CompletePending(pending);
  }
  while (TessrConfigChange* change = TessrTakeFirst<TessrConfigChange>(context, &context->configChanges)) {
    change->callback(change->callbackContext, NUK_NOT_INITIALIZED);
    delete change;
  }
  while (TessrFind* find = TessrTakeFirst<TessrFind>(context, &context->finds)) {
    find->callback(find->callbackContext, nullptr, 0, NUK_NOT_INITIALIZED);
    delete find;
  }
  while (TessrSubscription* subscription =
             TessrTakeFirst<TessrSubscription>(context, &context->subscriptions)) {
    TessrEndSubscription(subscription);
  }
  // This list is guarded by the status lock, not the main lock, so TessrTakeFirst does not fit
  // here.
  const std::lock_guard statusLock(*context->statusLock);
  while (!context->statusCallbacks.IsEmpty()) {
    XeraListLinks* first = context->statusCallbacks.next;
    first->Unlink();
    delete TessrRecordOf<TessrStatusCallbackRecord>(first);
  }
}
