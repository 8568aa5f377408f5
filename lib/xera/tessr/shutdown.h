#pragma once

// The end of a context, once nothing runs in it any more and the device is closed: every record completes
// or ends, in this order, and is freed. Pending requests (oldest first) get NUK_NOT_INITIALIZED, and so do
// configuration changes and asynchronous finds; subscriptions (oldest first) end with NUK_IS_DISABLED;
// status callbacks are dropped without a call. Takes the main lock for each record, never across a call.

#include "context.h"

void TessrEndOutstanding(TESSRContext* context);

// Gives the next record of `list` to its caller, out of the list, or null when it is empty.
template <typename Record>
Record* TessrTakeFirst(TESSRContext* context, XeraListLinks* list) {
  const std::lock_guard lock(*context->mainLock);
  if (list->IsEmpty()) {
    return nullptr;
  }
  XeraListLinks* first = list->next;
  first->Unlink();
  return TessrRecordOf<Record>(first);
}
