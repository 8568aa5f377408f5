#pragma once

// Subscriptions of a context: the duplicate rule, the unsubscription and the delivery of notifications.

#include "context.h"

enum class TessrUnsubscribed {
  kSent,         // the directory will end it with a last NUK_IS_DISABLED
  kRefused,      // by the guard, the device or the directory; the record stays inactive in the list
  kUndelivered,  // the request did not reach the directory: as kRefused, and no last call will come
  kNoMatch,      // nothing matching is in the list (its last notification may be under way)
  kInactive,     // its unsubscription is pending already
};

TessrUnsubscribed TessrUnsubscribe(TESSRContext* context, const TESSRQuery* query,
                                   TESSRSubscriptionCallback callback, void* callbackContext);

// Stops every further call of the subscription with this callback and context, and returns once a call
// under way has finished. False when no such subscription is in the list.
bool TessrDetachSubscription(TESSRContext* context, TESSRSubscriptionCallback callback,
                             void* callbackContext);

// Delivers a notification event. The last one, NUK_IS_DISABLED, takes the record out of the list before
// its call and frees it after.
void TessrDeliverNotification(TESSRContext* context, const TESSREvent& event);

// Ends a subscription that is out of the list already: its last call, then its memory.
void TessrEndSubscription(TessrSubscription* subscription);
