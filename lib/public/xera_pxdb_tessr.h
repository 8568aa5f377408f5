#pragma once

// The placement database following the cluster directory: subscriptions that keep a store current, the
// periodic refresh, and reads that go to the directory on demand.
//
// A handle follows the directory through subscription records, one for each row of a fixed table of entry
// types that it subscribes. Notifications arrive on the directory client's event thread (handle mode
// kPxdbHandleOnDeliveringThread) or are handed to the process's poll loop (kPxdbHandleOnPollLoop). They
// are handled under the handle's write lock, which is released around every directory call and every
// subscriber callback, so a subscriber may call back into the database. The handle must outlive its
// records: unsubscribe, and wait for the all-gone callback, before Pxdb_Destroy.
//
// A null handle where one is required stops the process with "<operation>: Condition violated: ...".

#include <cstdint>

#include "base/export.h"
#include "base/uuid.h"
#include "status/return_status.h"
#include "tessr_entry.h"
#include "xera_config_node.h"
#include "xera_pxdb.h"
#include "xera_pxdb_store.h"

// The codes of a subscriber callback (PxdbNotifyFn).
enum PxdbChange : uint32_t {
  PxdbChangeUpdated = 1,            // The object changed.
  PxdbChangeAdded = 2,              // The object was added.
  PxdbChangeRemoved = 3,            // Removed, its entry healthy; or (null object) a removed entry's object
                                    // was not cached.
  PxdbChangeRemovedUnhealthy = 4,   // Removed, its entry unhealthy.
  PxdbChangeSubscriptionEnded = 5,  // Null object.
};

// `mode` of Pxdb_TESSRSubscribeDefault: the reduced table (health, disks, components and discarded
// components); any other value selects the full table.
inline constexpr uint8_t kPxdbReducedRows = 1;

// The periodic refresh: every record that is poll-only or waits to be subscribed is re-read, and the
// latter subscribed again.
inline constexpr int64_t kPxdbRefreshIntervalMicros = 5'000'000;
// A refresh that takes longer is logged.
inline constexpr int64_t kPxdbSlowRefreshMicros = 2'000'000;

extern "C" {

// Subscribes the default rows of the full table, or with kPxdbReducedRows of the reduced one (which then
// becomes the process's active table), and starts the periodic refresh on the poll loop. NUK_OK, or
// NUK_NO_MEMORY when a record cannot be allocated (nothing stays subscribed) or the refresh cannot be
// registered (the records stay subscribed, and Pxdb_TESSRUnsubscribe ends them).
XERA_EXPORT NUK_ReturnStatus Pxdb_TESSRSubscribeDefault(PxdbHandle* handle, uint8_t mode);
// Stops the refresh and unsubscribes every record; the all-gone callback follows once the last is gone.
XERA_EXPORT NUK_ReturnStatus Pxdb_TESSRUnsubscribe(PxdbHandle* handle);

// Follows one object: subscribes every row of the entry type's object type for that UUID and owner (null
// or all-zero: any). A null callback means the handle's. `*count` is the number of records subscribed.
// NUK_OK; NUK_EXISTS when the same query, callback and context are followed already; NUK_BAD_PARAM for an
// entry type without rows in the active table; NUK_NO_MEMORY; NUK_FAILURE when a subscription request
// failed. After a failure nothing that this call made stays subscribed.
XERA_EXPORT NUK_ReturnStatus Pxdb_SubscribeExplicit(PxdbHandle* handle, uint8_t entryType,
                                                    const XeraUuid* uuid, const XeraUuid* owner,
                                                    PxdbNotifyFn callback, void* context, uint32_t* count);
// The same, but each record first delivers the entries that exist now.
XERA_EXPORT NUK_ReturnStatus Pxdb_SubscribeExplicitSync(PxdbHandle* handle, uint8_t entryType,
                                                        const XeraUuid* uuid, const XeraUuid* owner,
                                                        PxdbNotifyFn callback, void* context,
                                                        uint32_t* count);
// Unsubscribes the matching records; `*count` tells how many directory unsubscriptions were started
// (their callbacks end with PxdbChangeSubscriptionEnded).
XERA_EXPORT NUK_ReturnStatus Pxdb_UnSubscribeExplicit(PxdbHandle* handle, uint8_t entryType,
                                                      const XeraUuid* uuid, const XeraUuid* owner,
                                                      PxdbNotifyFn callback, void* context, uint32_t* count);

// Re-reads every record that is poll-only or waits to be subscribed (every record with `force`), and
// subscribes the latter again. Call it without the lock.
XERA_EXPORT void Pxdb_Refresh(PxdbHandle* handle, uint8_t force);

// A copy of the cached object, or one built from the directory without caching it: every row of the type
// is read, and each entry must exist. NUK_OK and an object that the caller frees with
// Pxdb_FreePxdbObject; or the failing read's status. `type` must be below PxdbObjectMax and `uuid` not
// all zeros.
XERA_EXPORT NUK_ReturnStatus Pxdb_RetrieveNonSubscribedEntry(PxdbHandle* handle, uint32_t type,
                                                             const XeraUuid* uuid, PxdbObject** result);
// Reads one composite from the directory into the store unless it is cached. NUK_OK, or the failing
// read's status. No subscriber is called.
XERA_EXPORT NUK_ReturnStatus Pxdb_AddComposite(XeraUuid uuid, PxdbHandle* handle);
// `*differs` 1 when the trees differ in anything but their root's sequence numbers, which are first
// copied from `b` into `a`. NUK_OK, NUK_NO_MEMORY, or a marshalling status. Takes no lock.
XERA_EXPORT NUK_ReturnStatus Pxdb_CompareConfigurations(XeraZobConfigNode* a, const XeraZobConfigNode* b,
                                                        uint8_t* differs);

}  // extern "C"
