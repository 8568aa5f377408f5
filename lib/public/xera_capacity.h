#pragma once

// The raw capacity of the cluster's capacity disks, or of this host's alone, added up from the directory
// through the process's directory client, which must have been started (TESSR_Initialize).
//
// A disk counts when it is a capacity disk (not a cache device) whose own and whose cache device's
// HEALTH_STATUS entries are healthy, carry none of the flags 0x70, and belong to a host that is not
// decommissioning, and whose host is no witness node. An entity to leave out (a disk, its cache device or
// its host; all zero: none) drops its disks, and then, when the kernel enforces encrypted placement,
// every unencrypted disk too. A host whose NODE entry holds an empty value counts as an ordinary host.
//
// NUK_OK with the sums. A missing or unreadable disk, node or disk-status entry of a disk that counts fails
// the whole sum with its status, and so does a kernel of another interface signature (with the check's
// non-zero result); the outputs then read 0. NUK_BAD_PARAM for a null capacity or used. Thread-safe.

#include <cstdint>

#include "base/export.h"
#include "base/uuid.h"
#include "status/return_status.h"

extern "C" {

// Capacity and used bytes are required; the logical totals and the deduplication metadata may be null.
XERA_EXPORT NUK_ReturnStatus Xera_GetCapacityWithCondition(uint64_t* capacity, uint64_t* used,
                                                           uint64_t* logicalCapacity, uint64_t* logicalUsed,
                                                           uint64_t* dedupMetadata, bool localOnly,
                                                           XeraUuid leaveOut);
// The whole cluster.
XERA_EXPORT NUK_ReturnStatus Xera_GetCapacityIgnoreEntity(uint64_t* capacity, uint64_t* used,
                                                          uint64_t* logicalCapacity, uint64_t* logicalUsed,
                                                          uint64_t* dedupMetadata, XeraUuid leaveOut);
// The whole cluster, nothing left out; `unused` is not read.
XERA_EXPORT NUK_ReturnStatus Xera_GetCapacity(XeraUuid unused, uint64_t* capacity, uint64_t* used,
                                              uint64_t* logicalCapacity, uint64_t* logicalUsed,
                                              uint64_t* dedupMetadata);

}  // extern "C"
