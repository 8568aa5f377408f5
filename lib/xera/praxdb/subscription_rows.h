#pragma once

// The rows that say which directory entries the placement database follows: for each entry type, how it is
// subscribed, which handler turns an entry into object state, and which object type it concerns. Two
// constant tables; the active one is a process-wide setting, the full table until a default subscription
// selects the reduced one. Any thread may read them.

#include <cstdint>
#include <span>

#include "tessr_entry.h"
#include "xera_pxdb.h"

struct PxdbHandle;

// Turns one entry into object state. `entry` is the whole entry for updates (header, then the value) and
// the 64-byte header alone for removals; `object` is a working copy of a cached object (`isNew` 0) or a new
// object not yet stored (`isNew` 1). Sets `*changed` to 1 when the object changed. NUK_OK on success.
using PxdbEntryHandler = NUK_ReturnStatus (*)(PxdbHandle* handle, const TESSREntryHeader* entry,
                                              PxdbObject* object, uint8_t* changed, uint8_t isNew);

// The row's number, named "pxdb entry type" in log lines.
enum class PxdbRowKind : uint32_t {
  kHealth = 0,
  kNode = 1,
  kDisk = 2,
  kDiskUsage = 3,
  kDiskStatus = 4,
  kDiskIncoming = 5,
  kComponent = 6,
  kComposite = 7,
  kPolicy = 8,
  kConfigStatus = 9,
  kNodeDecomState = 10,
  kNodeUsage = 11,
  kNodeFaultDomain = 12,
  kDiskDecomState = 13,
  kDiscardedComponents = 14,
  kDiskOutgoing = 15,
  kEnd = 16,
};

struct PxdbSubscriptionRow {
  PxdbRowKind kind;
  uint8_t entryType;    // A TESSREntryType; 0 ends a table.
  uint8_t allOwners;    // 1: entries of every owner; 0: only this node's.
  uint8_t pollOnly;     // 1: never subscribed, re-read by the refresh.
  uint8_t fetchHealth;  // 1: a new object reads its HEALTH_STATUS entry.
  uint8_t defaultSet;   // 1: part of the default subscription.
  uint8_t staleScan;    // 1: an overflow also removes cached objects whose entry is gone.
  uint32_t extra;       // Passed with the subscription request; 0 for a plain one.
  PxdbEntryHandler update;
  PxdbEntryHandler remove;
  PxdbObjectType objectType;  // PxdbObjectUnknown for health, which concerns nodes, disks and composites.
};

// The tables, up to and without their end row.
std::span<const PxdbSubscriptionRow> PxdbRows_Full();
std::span<const PxdbSubscriptionRow> PxdbRows_Reduced();
std::span<const PxdbSubscriptionRow> PxdbRows_Active();
void PxdbRows_SelectReduced(bool reduced);

// The row of a kind in the active table; null when the table has none.
const PxdbSubscriptionRow* PxdbRows_Find(PxdbRowKind kind);

// The rows that build an object of `type`, in order, from the active table. False when the active table
// lacks one of them (the reduced table has no rows for nodes and composites, and not all of a disk's);
// types without rows give true and none.
bool PxdbRows_ForObjectType(PxdbObjectType type, const PxdbSubscriptionRow** rows, uint32_t* count);
inline constexpr uint32_t kPxdbMaxRowsPerObject = 5;

// The object type that an entry of this type creates when none is cached; PxdbObjectUnknown for the
// entry types that only change an existing object.
PxdbObjectType PxdbRows_PrimaryObjectType(uint8_t entryType);
