// How much a disk holds and has left, with and without deduplication.

#include <algorithm>

#include "pendra/log.h"
#include "placement_rules.h"
#include "uuid_log.h"

namespace {

// The record of the disk's group in the map, or null; a group of no capacity disks has none.
const PxdbDiskGroupRecord* GroupOf(const PxdbDiskInfo& disk, HashMap* diskGroups) {
  // A null map is allowed and counts as having no record for the group.
  if (diskGroups == nullptr) {
    return nullptr;
  }
  // Groups are keyed by their cache disk, so disks with the same ssdUuid share one record.
  const auto* record = static_cast<const PxdbDiskGroupRecord*>(HashMap_Get(diskGroups, &disk.entry.ssdUuid));
  // Callers divide by capacityDisks, so a record with zero must not get through.
  return record != nullptr && record->capacityDisks != 0 ? record : nullptr;
}

bool DedupAcrossGroup(const PxdbDiskInfo& disk) {
  return disk.entry.dedupScope == static_cast<uint32_t>(TessrDedupScope::kDiskGroup);
}

// The cache disk in the store, healthy; null (logged) otherwise.
const PxdbDiskInfo* HealthyCacheDisk(const PxdbDiskInfo& disk, PxdbHandle* handle) {
  // The result points into the stored object, so it may be used only while the handle's lock keeps
  // that object from being freed.
  const XeraUuid& ssd = disk.entry.ssdUuid;
  const PxdbObject* cacheDisk = nullptr;
  NUK_ReturnStatus status = Pxdb_RetrieveEntryReadOnly(handle, &ssd, &cacheDisk);
  // An object of another type has no disk information to read, so it is treated as not found.
  if (status == NUK_OK && cacheDisk->header.type != PxdbObjectDisk) {
    status = NUK_NOT_FOUND;
  }
  if (status != NUK_OK) {
    Log("%s: Failed to retrieve entry " PXDB_UUID_FORMAT " with status code: %s",
        "Pxdb_GetDiskPhysicalCapacityUsed", PXDB_UUID_ARGS(ssd), NUK_ReturnStatusToString(status));
    return nullptr;
  }
  if (cacheDisk->health.healthFlags != 0) {
    Log("Found an unhealthy SSD " PXDB_UUID_FORMAT, PXDB_UUID_ARGS(ssd));
    return nullptr;
  }
  return cacheDisk->info.disk;
}

}  // namespace

namespace Pxdb {

DedupSpace DedupSpaceOf(const PxdbDiskInfo& disk, PxdbHandle* handle) {
  // The larger of the two sums counts, capped at the logical capacity so that the room cannot fall
  // below zero. With a capacity of 100, sums of 40 and 60 leave 40; a sum of 130 is cut to 100 and
  // leaves none.
  const uint64_t requested = disk.usage.logicalCapacityRequested;
  const uint64_t logical = std::min(std::max(Plus(requested, disk.usage.capacityReserved),
                                             Plus(requested, disk.status.logicalCapacityUsed)),
                                    disk.entry.logicalCapacity);
  return {Minus(disk.entry.logicalCapacity, logical),
          Minus(disk.entry.physDiskCapacity, Pxdb_GetDiskPhysicalCapacityUsed(&disk, nullptr, handle))};
}

uint64_t AvailableSpace(const PxdbDiskInfo& disk, PxdbHandle* handle) {
  if (!HasDedup(disk)) {
    return Minus(disk.entry.capacity, std::max(disk.status.capacityUsed, disk.usage.capacityReserved));
  }
  const DedupSpace space = DedupSpaceOf(disk, handle);
  // New data needs both logical room and physical space, so the scarcer of the two decides.
  return std::min(space.room, space.free);
}

}  // namespace Pxdb

uint64_t Pxdb_GetDiskPhysicalCapacityUsed(const PxdbDiskInfo* disk, const PxdbDiskInfo* cacheDisk,
                                          PxdbHandle* handle) {
  if (!Pxdb::HasDedup(*disk)) {
    return disk->status.capacityUsed;
  }
  const uint64_t base = disk->status.physDiskCapacityUsed;
  // A handle takes precedence over the cacheDisk argument, which is replaced by what the store
  // holds. If that disk is missing or unhealthy, the answer falls back to the bytes already used.
  if (handle != nullptr) {
    cacheDisk = HealthyCacheDisk(*disk, handle);
    if (cacheDisk == nullptr) {
      return base;
    }
  }
  if (cacheDisk == nullptr) {
    return base;
  }
  // What the group has yet to write lands on this disk at the group's deduplication ratio.
  const double pending =
      static_cast<double>(cacheDisk->usage.logicalCapacityRequested) / Pxdb_DiskDedupRatio(disk, cacheDisk);
  // The ratio is clamped to between 1 and 10, so the division never meets zero. With 100 used, 300
  // requested and a ratio of 3, the answer is 200, or 150 on a disk of 150.
  const auto extra = static_cast<uint64_t>(pending);
  return std::min(disk->entry.physDiskCapacity, Pxdb::Plus(base, extra));
}

uint64_t Pxdb_DiskCapacityNormalized(const PxdbDiskInfo* disk, HashMap* diskGroups) {
  const PxdbDiskGroupRecord* group = DedupAcrossGroup(*disk) ? GroupOf(*disk, diskGroups) : nullptr;
  if (group == nullptr) {
    return disk->entry.capacity;
  }
  // One capacity disk's share of the physical capacity, but no more than the logical capacity:
  // 1200 over 4 disks is 300, cut to 250 if that is the logical capacity.
  return std::min(disk->entry.physDiskCapacity / group->capacityDisks, disk->entry.logicalCapacity);
}

uint64_t Pxdb_DiskCapacityAvailNormalized(const PxdbDiskInfo* disk, HashMap* diskGroups, uint64_t extraBytes,
                                          PxdbHandle* handle) {
  // extraBytes counts only for disks deduplicated across their group.
  if (!DedupAcrossGroup(*disk)) {
    return Pxdb::AvailableSpace(*disk, handle);
  }
  const PxdbDiskGroupRecord* group = GroupOf(*disk, diskGroups);
  if (group == nullptr) {
    // The extra bytes come back before the use goes out, so an overfull disk has nothing left, not nearly
    // everything.
    const uint64_t capacity = disk->entry.capacity;
    // The minimum matters when the extra bytes exceed the use: 100 + 10 - 5 gives 105, which is
    // answered as 100.
    return std::min(capacity, Pxdb::Minus(Pxdb::Plus(capacity, extraBytes), disk->status.capacityUsed));
  }
  const Pxdb::DedupSpace space = Pxdb::DedupSpaceOf(*disk, handle);
  // The extra bytes are physical, so they are added before the split among the group's disks. With
  // 500 free, 100 extra and 4 disks, each has 150, unless the logical room is smaller.
  const uint64_t physical = std::min(disk->entry.physDiskCapacity, Pxdb::Plus(space.free, extraBytes));
  return std::min(space.room, physical / group->capacityDisks);
}

double Pxdb_DiskFullness(const PxdbDiskInfo* disk, HashMap* diskGroups, uint64_t extraBytes,
                         PxdbHandle* handle) {
  const uint64_t capacity = Pxdb_DiskCapacityNormalized(disk, diskGroups);
  // A disk of no capacity counts as full, which also avoids dividing by zero.
  if (capacity == 0) {
    return 1.0;
  }
  const double available =
      static_cast<double>(Pxdb_DiskCapacityAvailNormalized(disk, diskGroups, extraBytes, handle));
  const double fullness = 1.0 - available / static_cast<double>(capacity);
  // Available space and capacity come from different figures, so the first can be the larger and
  // the difference negative. Otherwise 100 available of 400 gives 0.75.
  return fullness < 0.0 ? 0.0 : fullness;
}

namespace {

// The figures that a reservation moves: logical ones on a deduplicated disk.
void ReservationFigures(PxdbDiskInfo* disk, uint64_t** used, uint64_t** reserved) {
  // Both functions below get their pair of counters here, so that a reservation is taken from the
  // same figures it was added to.
  if (Pxdb::HasDedup(*disk)) {
    *used = &disk->status.logicalCapacityUsed;
    *reserved = &disk->usage.logicalCapacityReserved;
  } else {
    *used = &disk->status.capacityUsed;
    *reserved = &disk->usage.capacityReserved;
  }
}

}  // namespace

// Raises used and reserved together, so the space looks taken at once. Null output pointers are
// never left behind, as both branches set the two.
void Pxdb_IncrLogicalCapacityUsageResv(PxdbObject* disk, uint64_t bytes) {
  if (!Pxdb::IsDisk(disk)) {
    return;
  }
  uint64_t* used = nullptr;
  uint64_t* reserved = nullptr;
  ReservationFigures(disk->info.disk, &used, &reserved);
  *used = Pxdb::Plus(*used, bytes);
  *reserved = Pxdb::Plus(*reserved, bytes);
}

// Takes back an earlier increase when given the same byte count, provided the disk's deduplication
// setting has not changed in between; otherwise the other pair of counters would be lowered.
void Pxdb_DecrLogicalCapacityUsageResv(PxdbObject* disk, uint64_t bytes) {
  if (!Pxdb::IsDisk(disk)) {
    return;
  }
  uint64_t* used = nullptr;
  uint64_t* reserved = nullptr;
  ReservationFigures(disk->info.disk, &used, &reserved);
  *used = Pxdb::Minus(*used, bytes);
  *reserved = Pxdb::Minus(*reserved, bytes);
}
