#pragma once

// The entry handlers of the subscription rows: one update and at most one removal handler per kind of
// entry (PxdbEntryHandler). They read values with the marshaller through exprDefaultAlloc into the records
// that the object holds, freeing each record's old contents first. Handlers of a new object fetch the
// further entries it needs from the directory, so they run without the lock; on a cached object they run
// on a working copy under the write lock and fetch nothing. A new object that will not be stored gets a
// null handle, and then counts in none of the handle's totals.

#include "subscription_rows.h"

NUK_ReturnStatus PxdbHandle_Health(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*, uint8_t);
NUK_ReturnStatus PxdbHandle_HealthRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*,
                                          uint8_t);
NUK_ReturnStatus PxdbHandle_Node(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*, uint8_t);
NUK_ReturnStatus PxdbHandle_NodeDecomState(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*,
                                           uint8_t);
NUK_ReturnStatus PxdbHandle_NodeDecomStateRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*,
                                                  uint8_t);
NUK_ReturnStatus PxdbHandle_NodeUsage(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*, uint8_t);
NUK_ReturnStatus PxdbHandle_FaultDomain(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*, uint8_t);
NUK_ReturnStatus PxdbHandle_FaultDomainRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*,
                                               uint8_t);
NUK_ReturnStatus PxdbHandle_Disk(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*, uint8_t);
NUK_ReturnStatus PxdbHandle_DiskRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*, uint8_t);
NUK_ReturnStatus PxdbHandle_DiskDecomState(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*,
                                           uint8_t);
NUK_ReturnStatus PxdbHandle_DiskDecomStateRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*,
                                                  uint8_t);
NUK_ReturnStatus PxdbHandle_Component(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*, uint8_t);
NUK_ReturnStatus PxdbHandle_Composite(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*, uint8_t);
NUK_ReturnStatus PxdbHandle_Policy(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*, uint8_t);
NUK_ReturnStatus PxdbHandle_PolicyRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*,
                                          uint8_t);
NUK_ReturnStatus PxdbHandle_PolicyState(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*, uint8_t);
NUK_ReturnStatus PxdbHandle_PolicyStateRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*,
                                               uint8_t);
NUK_ReturnStatus PxdbHandle_DiscardedComponents(PxdbHandle*, const TESSREntryHeader*, PxdbObject*, uint8_t*,
                                                uint8_t);

// Applies the entry of `type` that a new object needs besides its own, when the directory has it: an
// entry that cannot be fetched is skipped with NUK_OK, else the handler's status is returned. It fetches,
// so it runs without the lock.
NUK_ReturnStatus Pxdb_ApplyIfPresent(PxdbHandle* handle, PxdbObject* object, TESSREntryType type,
                                     PxdbEntryHandler apply);
