// Filters over disks: their cache disk, their node, their format and their space.

#include <cstdint>

#include "pendra/log.h"
#include "placement_rules.h"

namespace {

// The argument must point to a XeraUuid that outlives the call, as a reference to it is returned.
const XeraUuid& UuidArgument(void* argument) { return *static_cast<const XeraUuid*>(argument); }

// The object must be a node, because info.node is read without looking at the type.
bool IsWitness(const PxdbObject& node) { return (node.info.node.entry.flags & kPxdbNodeIsWitness) != 0; }

// The highest format version that a disk or an object has today.
constexpr uint32_t kNewestFormatVersion = 7;

// Row v: the disk format versions (as bits) that can hold an object of version v. Version 1 objects were
// never placed on any released format.
constexpr uint8_t kCompatibleFormats[kNewestFormatVersion + 1] = {
    0xFF,  // 0: any.
    0x00,  // 1: none.
    0x0C,  // 2: 2 and 3.
    0xF8,  // 3: 3 to 7.
    0xF0,  // 4: 4 to 7.
    0xE0,  // 5: 5 to 7.
    0xC0,  // 6: 6 and 7.
    0x80,  // 7: 7.
};

// Disks from this format on allocate in whole megabytes.
constexpr uint32_t kFirstMBAlignedFormat = 4;

// The UUIDs that an affinity rule may name for a disk: its own, its node's, its cache disk's and its
// node's fault domain.
bool NamesDisk(const XeraConfigUuidList* list, const PxdbObject& disk, const PxdbObject& node) {
  // A missing list names no disk, so PxdbFilter_AntiAffinity lets the disk pass and
  // PxdbFilter_Affinity rejects it.
  if (list == nullptr) {
    return false;
  }
  for (const XeraUuid& uuid : *list) {
    // The disk's owner is its node, so naming a node covers all of its disks, and naming a cache
    // disk covers the disks behind it.
    if (uuid == disk.header.uuid || uuid == disk.header.owner || uuid == disk.info.disk->entry.ssdUuid ||
        uuid == node.info.node.faultDomain.faultDomainId) {
      return true;
    }
  }
  return false;
}

// A deduplicated disk needs both its logical and its physical capacity, any other disk just the
// plain one. PxdbFilter_MaxFullnessAllowed asks this first, so a disk of zero capacity does not
// reach Pxdb_DiskFullness.
bool HasCapacity(const PxdbDiskInfo& disk) {
  if (Pxdb::HasDedup(disk)) {
    return disk.entry.logicalCapacity != 0 && disk.entry.physDiskCapacity != 0;
  }
  return disk.entry.capacity != 0;
}

// Where the storage type filter stops for an argument that names no type.
constexpr const char* kStorageTypeSource = "lib/xera/praxDB/praxDB_callbacks";
// A fixed position for the panic report. It does not follow the lines of this file, so edits here
// leave the report the same.
constexpr int kStorageTypeLine = 888;

}  // namespace

bool PxdbFilter_BacksThisSSD(PxdbHandle* /*handle*/, const PxdbObject* object, void* ssd,
                             PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  // The type test must come first, since info.disk is meaningful for disks only. The other filters
  // here keep the same order.
  return Pxdb::IsDisk(object) && object->info.disk->entry.ssdUuid == UuidArgument(ssd);
}

bool PxdbFilter_NotSSD(PxdbHandle* /*handle*/, const PxdbObject* object, void* /*unused*/,
                       PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  return Pxdb::IsDisk(object) && object->info.disk->entry.isSsd == 0;
}

bool PxdbFilter_IsEncryptedDisk(PxdbHandle* /*handle*/, const PxdbObject* object, void* /*unused*/,
                                PxdbFilterStats* stats, const PxdbFilterEntry* /*entry*/) {
  if (!Pxdb::IsDisk(object)) {
    return false;
  }
  if (object->info.disk->entry.isEncrypted != 0) {
    return true;
  }
  // Counts only disks that lack encryption; an object of another type is turned away uncounted.
  Pxdb::Count(stats, &PxdbFilterStats::encryptionOrStorageType);
  return false;
}

bool PxdbFilter_IsWitnessNode(PxdbHandle* handle, const PxdbObject* object, void* /*unused*/,
                              PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  if (!Pxdb::IsDisk(object)) {
    return false;
  }
  const PxdbObject* node = Pxdb::NodeOfDisk(handle, *object);
  // A disk whose node is not found is rejected here and by PxdbFilter_IsNotWitnessNode too, so the
  // two filters are not exact opposites.
  return node != nullptr && IsWitness(*node);
}

bool PxdbFilter_IsNotWitnessNode(PxdbHandle* handle, const PxdbObject* object, void* /*unused*/,
                                 PxdbFilterStats* stats, const PxdbFilterEntry* /*entry*/) {
  if (!Pxdb::IsDisk(object)) {
    return false;
  }
  const PxdbObject* node = Pxdb::NodeOfDisk(handle, *object);
  // Without its node the disk's role is unknown, so it is rejected, but not counted as a witness.
  if (node == nullptr) {
    return false;
  }
  if (IsWitness(*node)) {
    Pxdb::Count(stats, &PxdbFilterStats::witnessNode);
    return false;
  }
  return true;
}

bool PxdbFilter_AvailableNode(PxdbHandle* handle, const PxdbObject* object, void* /*unused*/,
                              PxdbFilterStats* stats, const PxdbFilterEntry* /*entry*/) {
  // Goes by the owner alone and does not test that the object is a disk. An owner that is not a
  // stored node rejects the object without a count here; otherwise Pxdb_AvailableNode gets the
  // statistics.
  const PxdbObject* owner = Pxdb::StoredObjectOfType(handle, object->header.owner, PxdbObjectNode);
  return owner != nullptr && Pxdb_AvailableNode(owner, stats);
}

bool PxdbFilter_AvailableDisk(PxdbHandle* handle, const PxdbObject* object, void* /*unused*/,
                              PxdbFilterStats* stats, const PxdbFilterEntry* /*entry*/) {
  // The statistics are handed on, so this filter does no counting of its own.
  return Pxdb::IsDisk(object) && Pxdb::IsDiskUsable(handle, *object, stats);
}

bool PxdbFilter_HealthySSD(PxdbHandle* handle, const PxdbObject* object, void* /*unused*/,
                           PxdbFilterStats* stats, const PxdbFilterEntry* /*entry*/) {
  if (!Pxdb::IsDisk(object)) {
    return false;
  }
  // Judges the cache disk only; the health of the disk itself is not looked at. A cache disk that
  // is not found rejects the disk without a count.
  const PxdbObject* cacheDisk = Pxdb::CacheDiskOf(handle, *object);
  if (cacheDisk == nullptr) {
    return false;
  }
  // Any flag at all makes the cache disk unhealthy.
  if (cacheDisk->health.healthFlags != 0) {
    Pxdb::Count(stats, &PxdbFilterStats::cacheDiskUnhealthy);
    return false;
  }
  return true;
}

bool PxdbFilter_FaultDomainIsEqualNode(PxdbHandle* /*handle*/, const PxdbObject* object, void* faultDomain,
                                       PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  const XeraUuid& uuid = UuidArgument(faultDomain);
  // The UUID may name the fault domain or the node itself, so a node can be asked for as its own
  // domain.
  return Pxdb::IsNode(object) &&
         (object->info.node.faultDomain.faultDomainId == uuid || object->header.uuid == uuid);
}

bool PxdbFilter_FaultDomainIsEqualDisk(PxdbHandle* handle, const PxdbObject* object, void* faultDomain,
                                       PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  if (!Pxdb::IsDisk(object)) {
    return false;
  }
  // Applies the test of PxdbFilter_FaultDomainIsEqualNode to the disk's node, which takes a lookup
  // in the store.
  const PxdbObject* node = Pxdb::NodeOfDisk(handle, *object);
  const XeraUuid& uuid = UuidArgument(faultDomain);
  return node != nullptr && (node->info.node.faultDomain.faultDomainId == uuid || node->header.uuid == uuid);
}

bool PxdbFilter_AntiAffinity(PxdbHandle* handle, const PxdbObject* object, void* uuids,
                             PxdbFilterStats* stats, const PxdbFilterEntry* /*entry*/) {
  if (!Pxdb::IsDisk(object)) {
    return false;
  }
  const PxdbObject* node = Pxdb::NodeOfDisk(handle, *object);
  if (node == nullptr) {
    return false;
  }
  // One match is enough to reject: if the list holds a fault domain, every disk of every node in
  // that domain fails here.
  if (NamesDisk(static_cast<const XeraConfigUuidList*>(uuids), *object, *node)) {
    Pxdb::Count(stats, &PxdbFilterStats::antiAffinity);
    return false;
  }
  return true;
}

bool PxdbFilter_Affinity(PxdbHandle* handle, const PxdbObject* object, void* uuids, PxdbFilterStats* stats,
                         const PxdbFilterEntry* /*entry*/) {
  if (!Pxdb::IsDisk(object)) {
    return false;
  }
  const PxdbObject* node = Pxdb::NodeOfDisk(handle, *object);
  if (node == nullptr) {
    return false;
  }
  // The reverse of PxdbFilter_AntiAffinity: one match is enough to pass. An empty or null list
  // matches nothing, so a disk then fails and is counted.
  if (!NamesDisk(static_cast<const XeraConfigUuidList*>(uuids), *object, *node)) {
    Pxdb::Count(stats, &PxdbFilterStats::affinity);
    return false;
  }
  return true;
}

bool PxdbFilter_DiskVersionCompatible(PxdbHandle* /*handle*/, const PxdbObject* object, void* objectVersion,
                                      PxdbFilterStats* stats, const PxdbFilterEntry* /*entry*/) {
  if (!Pxdb::IsDisk(object)) {
    return false;
  }
  const uint32_t version = *static_cast<const uint32_t*>(objectVersion);
  const uint32_t format = object->info.disk->entry.formatVersion;
  // The range checks come first, as they keep the table index within its eight rows and the shift
  // within the eight bits of a row. An object of version 5 on format 4 gives 0xE0 & 0x10 = 0 and
  // is rejected, while version 3 on format 4 gives 0xF8 & 0x10 = 0x10 and passes. A version or
  // format of 8 is rejected without touching the table.
  if (version <= kNewestFormatVersion && format <= kNewestFormatVersion &&
      (kCompatibleFormats[version] & (1U << format)) != 0) {
    return true;
  }
  Pxdb::Count(stats, &PxdbFilterStats::diskVersion);
  return false;
}

bool PxdbFilter_DiskVersionIsEqual(PxdbHandle* /*handle*/, const PxdbObject* object, void* version,
                                   PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  // Exact equality, with no use of the compatibility table and no count for a mismatch.
  return Pxdb::IsDisk(object) &&
         object->info.disk->entry.formatVersion == *static_cast<const uint32_t*>(version);
}

bool PxdbFilter_NonMBAlignedCompatible(PxdbHandle* /*handle*/, const PxdbObject* object, void* /*unused*/,
                                       PxdbFilterStats* stats, const PxdbFilterEntry* /*entry*/) {
  if (!Pxdb::IsDisk(object)) {
    return false;
  }
  // Formats 0 to 3 pass. Format 4 and later are counted under diskVersion, the counter that
  // PxdbFilter_DiskVersionCompatible uses as well.
  if (object->info.disk->entry.formatVersion < kFirstMBAlignedFormat) {
    return true;
  }
  Pxdb::Count(stats, &PxdbFilterStats::diskVersion);
  return false;
}

bool PxdbFilter_MinFreeSpace(PxdbHandle* handle, const PxdbObject* obj, void* bytes, PxdbFilterStats* stats,
                             const PxdbFilterEntry* /*entry*/) {
  // Here another type of object is a programming error and not a mere mismatch, so the query must
  // have narrowed its objects to disks before.
  REQUIRE_CONDITION(obj);
  REQUIRE_CONDITION(obj->header.type == PxdbObjectDisk);
  // The bound is inclusive: a disk with exactly the requested number of bytes available passes.
  if (Pxdb::AvailableSpace(*obj->info.disk, handle) >= *static_cast<const uint64_t*>(bytes)) {
    return true;
  }
  Pxdb::Count(stats, &PxdbFilterStats::minFreeSpace);
  return false;
}

bool PxdbFilter_MaxFullnessAllowed(PxdbHandle* handle, const PxdbObject* object, void* limit,
                                   PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  const auto& argument = *static_cast<const PxdbMaxFullnessArg*>(limit);
  // A disk without capacity or an argument without disk groups cannot be judged, so both are
  // rejected, without a count.
  if (!Pxdb::IsDisk(object) || !HasCapacity(*object->info.disk) || argument.diskGroups == nullptr) {
    return false;
  }
  // The limit itself is excluded: with maxFullness 80 a disk at 79 passes and one at 80 does not.
  return argument.maxFullness > Pxdb_DiskFullness(object->info.disk, argument.diskGroups, 0, handle);
}

bool PxdbFilter_StorageType(PxdbHandle* handle, const PxdbObject* obj, void* storageType,
                            PxdbFilterStats* stats, const PxdbFilterEntry* /*entry*/) {
  REQUIRE_CONDITION(obj);
  REQUIRE_CONDITION(obj->header.type == PxdbObjectDisk);
  // Tested before the wanted type is read, so a disk that names no cache disk fails even for
  // PxdbStorageTypeAny.
  if (obj->info.disk->entry.ssdUuid.IsNull()) {
    return false;
  }
  bool wantAllFlash = false;
  switch (*static_cast<const uint32_t*>(storageType)) {
    case PxdbStorageTypeAny:
      return true;
    case PxdbStorageTypeAllFlash:
      wantAllFlash = true;
      break;
    case PxdbStorageTypeHybrid:
      wantAllFlash = false;
      break;
    default:
      // A value outside the three types is a caller's error and stops the process, so wantAllFlash
      // is set whenever the code below runs.
      Panic_NotReached(kStorageTypeSource, kStorageTypeLine);
  }
  const PxdbObject* cacheDisk = Pxdb::CacheDiskOf(handle, *obj);
  // The type is read from the cache disk, not from the disk itself. For a hybrid request
  // wantAllFlash is false, so a cache disk with isAllFlash 1 does not match and one with 0 does.
  if (cacheDisk != nullptr && (cacheDisk->info.disk->entry.isAllFlash != 0) == wantAllFlash) {
    return true;
  }
  // A witness node stores no data, so the type of its disk groups does not matter.
  const PxdbObject* node = Pxdb::NodeOfDisk(handle, *obj);
  // Looked up only after the cache disk was missing or of the wrong type, which spares matching
  // disks this second lookup.
  if (node != nullptr && IsWitness(*node)) {
    return true;
  }
  // PxdbFilter_IsEncryptedDisk adds to the same counter, so its total alone does not tell which of
  // the two filters rejected a disk.
  Pxdb::Count(stats, &PxdbFilterStats::encryptionOrStorageType);
  return false;
}
