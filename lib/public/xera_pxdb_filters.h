#pragma once

// What placement asks of the placement database: filters and sorters for its queries, the statistics in
// which filters count why they rejected objects, and the rules behind them (decommissioning, node and disk
// availability, disk capacity with and without deduplication, and the policy fit of one component).
//
// Objects are read as stored: the caller holds the store's read lock unless an operation says otherwise.
// A disk's node is the stored object whose UUID is the disk's `header.owner`; its cache disk is the stored
// disk whose UUID is its `entry.ssdUuid`. An object that should be a disk or node and is of another type
// counts as missing. Figures are unsigned: a difference that would go below 0 is 0, and a sum that would
// pass 2^64 - 1 stays there.

#include <cstdint>

#include "base/export.h"
#include "base/uuid.h"
#include "pendra/hash_map.h"
#include "status/return_status.h"
#include "xera_config_node.h"
#include "xera_expr_fields.h"
#include "xera_pxdb.h"
#include "xera_pxdb_store.h"

// The caller's record that a query hands to its filters; each rejection adds 1 to one counter.
struct PxdbFilterStats {
  uint32_t nodeFull;             // The node's component limit is reached.
  uint32_t decommissioning;      // The disk or its cache disk is being decommissioned.
  uint32_t nodeDecommissioning;  // The node is being decommissioned.
  uint32_t nodeUnhealthy;
  uint32_t diskUnhealthy;       // A capacity disk.
  uint32_t cacheDiskUnhealthy;  // Or missing.
  uint32_t noSpace;             // The component does not fit.
  uint32_t spare8;
  uint32_t spare9;
  uint32_t spare10;
  uint32_t noCacheSpace;  // The read-cache reservation does not fit.
  uint32_t antiAffinity;
  uint32_t affinity;
  uint32_t spare14;
  uint32_t diskVersion;  // The disk's format is incompatible.
  uint32_t minFreeSpace;
  uint32_t encryptionOrStorageType;
  uint32_t spare18;
  uint32_t witnessNode;
  uint32_t spare20;
  uint64_t lastNeed;  // The space that the last component which did not fit needed.
};
static_assert(offsetof(PxdbFilterStats, noCacheSpace) == 40 && offsetof(PxdbFilterStats, witnessNode) == 72);
static_assert(offsetof(PxdbFilterStats, lastNeed) == 80 && sizeof(PxdbFilterStats) == 88);

// The value of a disk-group map (Pxdb_DiskCapacityNormalized and the like): a HashMap from the UUID of a
// group's cache disk to this record, created with a value size of at least its size. A group whose
// record says 0 capacity disks counts as having no record.
struct PxdbDiskGroupRecord {
  uint32_t capacityDisks;  // That share the group's deduplicated capacity.
};

// `entry.flags` of a node: a witness node holds witnesses only.
inline constexpr uint32_t kPxdbNodeIsWitness = kTessrNodeIsWitness;

// The margin that a component must leave on its disk.
inline constexpr uint64_t kPxdbPlacementSlack = 51ULL * 1024 * 1024;

// The argument of PxdbFilter_StorageType.
enum PxdbStorageType : uint32_t {
  PxdbStorageTypeAny = 0,
  PxdbStorageTypeAllFlash = 1,
  PxdbStorageTypeHybrid = 2,
};

// The argument of PxdbFilter_MaxFullnessAllowed.
struct PxdbMaxFullnessArg {
  double maxFullness;   // Kept when the disk is less full.
  HashMap* diskGroups;  // A disk-group map; null rejects every disk.
};

// The argument of PxdbFilter_Policy.
struct PxdbPolicyFilterArg {
  uint32_t maxFullnessPct;  // Above 100 counts as 100.
  const XeraComponentPolicy* policy;
};

extern "C" {

// Decommissioning. For a node its own state, for a disk the disk's; any other object is neither.
// Active: 1 to 4 and 7 to 10. Active or complete: those, 6, and 0xFFFFFFFF (the entry is gone).
XERA_EXPORT bool Pxdb_IsDecomActive(const PxdbObject* object);
XERA_EXPORT bool Pxdb_IsDecomActiveOrComplete(const PxdbObject* object);

// A node that is healthy, not being decommissioned, in a fault domain and below its component limit.
// `stats` may be null.
XERA_EXPORT bool Pxdb_AvailableNode(const PxdbObject* node, PxdbFilterStats* stats);
// Whether the disk, its cache disk and its node can take a new component; a witness node only when
// `allowWitness` is set. Takes the read lock itself: call it without the lock.
XERA_EXPORT bool Pxdb_IsDiskUsable(PxdbHandle* handle, const PxdbObject* disk, uint8_t allowWitness);

// Whether a component of `policy` fits on `disk` of `node`, with the read-cache reservation on `cacheDisk`
// (which may be null when the policy reserves none), leaving the disk at most `maxFullnessPct` percent
// full. Takes the read lock itself: call it without the lock.
XERA_EXPORT bool Pxdb_PolicyFilter(PxdbHandle* handle, const XeraComponentPolicy* policy,
                                   const PxdbObject* node, const PxdbObject* disk,
                                   const PxdbObject* cacheDisk, uint32_t maxFullnessPct,
                                   PxdbFilterStats* stats);

// Capacity of one disk. `handle` may be null where said; with it, the cache disk is read from the store.

// Physical bytes in use on a deduplicated disk, with its share of what its cache disk has yet to write
// (`cacheDisk` and `handle` may both be null); `status.capacityUsed` without deduplication.
XERA_EXPORT uint64_t Pxdb_GetDiskPhysicalCapacityUsed(const PxdbDiskInfo* disk, const PxdbDiskInfo* cacheDisk,
                                                      PxdbHandle* handle);
// 1.0 to 10.0: the kernel option "PraxDedupRatio" when above 100 (percent), else what the disk group
// has reached, else the cache disk's cached ratio. `cacheDisk` may be null.
XERA_EXPORT double Pxdb_DiskDedupRatio(const PxdbDiskInfo* disk, const PxdbDiskInfo* cacheDisk);
// Capacity and available bytes, in the shares of a disk group with deduplication across the group.
XERA_EXPORT uint64_t Pxdb_DiskCapacityNormalized(const PxdbDiskInfo* disk, HashMap* diskGroups);
XERA_EXPORT uint64_t Pxdb_DiskCapacityAvailNormalized(const PxdbDiskInfo* disk, HashMap* diskGroups,
                                                      uint64_t extraBytes, PxdbHandle* handle);
// 0.0 to 1.0, with `extraBytes` more available. A disk without capacity is full.
XERA_EXPORT double Pxdb_DiskFullness(const PxdbDiskInfo* disk, HashMap* diskGroups, uint64_t extraBytes,
                                     PxdbHandle* handle);

// NUK_OK and the value of the kernel's integer option "XERA.<name>", or the failing step's status, logged.
XERA_EXPORT NUK_ReturnStatus PxdbReadQsnConfigOptionIntValue(const char* name, uint32_t* value);

// The disk's logical use and reservation; the caller holds the write lock or owns the object. A decrease
// stops at 0. Objects other than disks are left alone.
XERA_EXPORT void Pxdb_IncrLogicalCapacityUsageResv(PxdbObject* disk, uint64_t bytes);
XERA_EXPORT void Pxdb_DecrLogicalCapacityUsageResv(PxdbObject* disk, uint64_t bytes);

// The sizes of the components being moved onto the disk, which must be a disk of the caller's own (such
// as a retrieved copy); components that cannot be had are skipped. Takes the lock itself: call it without
// the lock. NUK_OK.
XERA_EXPORT NUK_ReturnStatus Pxdb_GetTotalIncomingCompSize(PxdbHandle* handle, const PxdbObject* disk,
                                                           uint64_t* total);

// Filters, for Pxdb_QueryAppendFilter. The argument of each is said beside it; "(disks)" filters reject
// every object that is not a disk. The component filters, PxdbFilter_HasIncomingList and
// PxdbFilter_MinFreeSpace stop the process for an object of another type, PxdbFilter_StorageType for a
// non-disk or an unknown storage type.

XERA_EXPORT bool PxdbFilter_Type(PxdbHandle* handle, const PxdbObject* object, void* type /* the value */,
                                 PxdbFilterStats* stats, const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_Uuid(PxdbHandle* handle, const PxdbObject* object, void* uuid /* XeraUuid */,
                                 PxdbFilterStats* stats, const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_OwnerIsEqual(PxdbHandle* handle, const PxdbObject* object,
                                         void* uuid /* XeraUuid */, PxdbFilterStats* stats,
                                         const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_NotOwner(PxdbHandle* handle, const PxdbObject* object,
                                     void* owners /* XeraConfigUuidList or null */, PxdbFilterStats* stats,
                                     const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_ExcludeDisks(PxdbHandle* handle, const PxdbObject* object,
                                         void* disks /* XeraConfigUuidList or null */, PxdbFilterStats* stats,
                                         const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_BacksThisSSD(PxdbHandle* handle, const PxdbObject* object,
                                         void* ssd /* XeraUuid */, PxdbFilterStats* stats,
                                         const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_NotSSD(PxdbHandle* handle, const PxdbObject* object, void* unused,
                                   PxdbFilterStats* stats, const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_IsEncryptedDisk(PxdbHandle* handle, const PxdbObject* object, void* unused,
                                            PxdbFilterStats* stats, const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_IsWitnessNode(PxdbHandle* handle, const PxdbObject* object, void* unused,
                                          PxdbFilterStats* stats, const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_IsNotWitnessNode(PxdbHandle* handle, const PxdbObject* object, void* unused,
                                             PxdbFilterStats* stats, const PxdbFilterEntry* entry);
// Kept while being decommissioned, for all objects (a zero UUID) or those that affect the given one.
XERA_EXPORT bool PxdbFilter_Decommissioning(PxdbHandle* handle, const PxdbObject* object,
                                            void* affected /* XeraUuid */, PxdbFilterStats* stats,
                                            const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_NotDecommissioning(PxdbHandle* handle, const PxdbObject* object, void* unused,
                                               PxdbFilterStats* stats, const PxdbFilterEntry* entry);
// The object's owner is an available node.
XERA_EXPORT bool PxdbFilter_AvailableNode(PxdbHandle* handle, const PxdbObject* object, void* unused,
                                          PxdbFilterStats* stats, const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_AvailableDisk(PxdbHandle* handle, const PxdbObject* object, void* unused,
                                          PxdbFilterStats* stats, const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_HealthySSD(PxdbHandle* handle, const PxdbObject* object, void* unused,
                                       PxdbFilterStats* stats, const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_FaultDomainIsEqualNode(PxdbHandle* handle, const PxdbObject* object,
                                                   void* faultDomain /* XeraUuid */, PxdbFilterStats* stats,
                                                   const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_FaultDomainIsEqualDisk(PxdbHandle* handle, const PxdbObject* object,
                                                   void* faultDomain /* XeraUuid */, PxdbFilterStats* stats,
                                                   const PxdbFilterEntry* entry);
// A disk conflicts with a UUID that is its own, its owner's, its cache disk's or its node's fault domain.
XERA_EXPORT bool PxdbFilter_AntiAffinity(PxdbHandle* handle, const PxdbObject* object,
                                         void* uuids /* XeraConfigUuidList or null */, PxdbFilterStats* stats,
                                         const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_Affinity(PxdbHandle* handle, const PxdbObject* object,
                                     void* uuids /* XeraConfigUuidList or null */, PxdbFilterStats* stats,
                                     const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_ComponentOnDisk(PxdbHandle* handle, const PxdbObject* object,
                                            void* disk /* XeraUuid */, PxdbFilterStats* stats,
                                            const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_HasIncomingList(PxdbHandle* handle, const PxdbObject* object, void* unused,
                                            PxdbFilterStats* stats, const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_ComponentSizeLTE(PxdbHandle* handle, const PxdbObject* object,
                                             void* size /* uint64_t */, PxdbFilterStats* stats,
                                             const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_ComponentSizeGT(PxdbHandle* handle, const PxdbObject* object,
                                            void* size /* uint64_t */, PxdbFilterStats* stats,
                                            const PxdbFilterEntry* entry);
// The disk's format can hold an object of the given version (0 to 7).
XERA_EXPORT bool PxdbFilter_DiskVersionCompatible(PxdbHandle* handle, const PxdbObject* object,
                                                  void* objectVersion /* uint32_t */, PxdbFilterStats* stats,
                                                  const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_DiskVersionIsEqual(PxdbHandle* handle, const PxdbObject* object,
                                               void* version /* uint32_t */, PxdbFilterStats* stats,
                                               const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_NonMBAlignedCompatible(PxdbHandle* handle, const PxdbObject* object, void* unused,
                                                   PxdbFilterStats* stats, const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_MinFreeSpace(PxdbHandle* handle, const PxdbObject* object,
                                         void* bytes /* uint64_t */, PxdbFilterStats* stats,
                                         const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_MaxFullnessAllowed(PxdbHandle* handle, const PxdbObject* object,
                                               void* limit /* PxdbMaxFullnessArg */, PxdbFilterStats* stats,
                                               const PxdbFilterEntry* entry);
XERA_EXPORT bool PxdbFilter_StorageType(PxdbHandle* handle, const PxdbObject* object,
                                        void* storageType /* uint32_t, a PxdbStorageType */,
                                        PxdbFilterStats* stats, const PxdbFilterEntry* entry);
// The policy fit of Pxdb_PolicyFilter, under the query's lock.
XERA_EXPORT bool PxdbFilter_Policy(PxdbHandle* handle, const PxdbObject* object,
                                   void* fit /* PxdbPolicyFilterArg */, PxdbFilterStats* stats,
                                   const PxdbFilterEntry* entry);

// Sorters, for Pxdb_QueryInit: each gets the addresses of two `const PxdbObject*`.
XERA_EXPORT int PxdbSorter_Uuid(const void* a, const void* b);
// Disks, fewest components first.
XERA_EXPORT int PxdbSorter_ComponentCount(const void* a, const void* b);
// Components by size; other objects stop the process.
XERA_EXPORT int PxdbSorter_ComponentSizeAscending(const void* a, const void* b);
XERA_EXPORT int PxdbSorter_ComponentSizeDescending(const void* a, const void* b);

}  // extern "C"
