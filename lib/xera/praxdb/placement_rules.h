#pragma once

// What the filters and capacity rules share. Internal to the placement database; everything here reads
// stored objects and expects the caller to hold the store's read lock.

#include <cstdint>

#include "pendra/log.h"
#include "xera_pxdb_filters.h"

namespace Pxdb {

// Unsigned figures: a difference stops at 0, a sum at the largest value.
constexpr uint64_t Minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
constexpr uint64_t Plus(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Stops the process with "<function>: Condition violated: <condition>" unless the condition holds.
inline void Require(bool holds, const char* function, const char* condition) {
  if (!holds) {
    Panic("%s: Condition violated: %s", function, condition);
  }
}

inline void Count(PxdbFilterStats* stats, uint32_t PxdbFilterStats::*counter) {
  if (stats != nullptr) {
    ++(stats->*counter);
  }
}

inline bool IsDisk(const PxdbObject* object) {
  return object != nullptr && object->header.type == PxdbObjectDisk;
}
inline bool IsNode(const PxdbObject* object) {
  return object != nullptr && object->header.type == PxdbObjectNode;
}

// The stored object of that UUID when it is of that type; null otherwise.
const PxdbObject* StoredObjectOfType(PxdbHandle* handle, const XeraUuid& uuid, PxdbObjectType type);
// A disk's node, and the disk behind `ssdUuid` (null for a zero UUID).
const PxdbObject* NodeOfDisk(PxdbHandle* handle, const PxdbObject& disk);
const PxdbObject* CacheDiskOf(PxdbHandle* handle, const PxdbObject& disk);

inline bool HasDedup(const PxdbDiskInfo& disk) { return disk.entry.dedupScope != 0; }

// What a deduplicated disk has left: logical room, and physical bytes free.
struct DedupSpace {
  uint64_t room;
  uint64_t free;
};
DedupSpace DedupSpaceOf(const PxdbDiskInfo& disk, PxdbHandle* handle);

// The bytes that a new component may still take.
uint64_t AvailableSpace(const PxdbDiskInfo& disk, PxdbHandle* handle);

// Whether a healthy disk and its cache disk are out of decommissioning, counting why not.
bool IsDiskUsable(PxdbHandle* handle, const PxdbObject& disk, PxdbFilterStats* stats);

// The policy fit; `cacheDisk` is looked at only when the policy reserves read cache, and must then be set.
bool PolicyFits(PxdbHandle* handle, const XeraComponentPolicy& policy, const PxdbObject& node,
                const PxdbObject& disk, const PxdbObject* cacheDisk, uint32_t maxFullnessPct,
                PxdbFilterStats* stats);

}  // namespace Pxdb
