#pragma once

// The records that directory entries carry as their values, one a kind of entry. Each is read and written
// through its descriptor in xera_entry_payload_desc.h; the fields are in wire order.
//
// A record read from an entry owns its UUID lists and XeraString texts (char*): give them back with
// ExprMsh_DeallocStructure and the allocator that read them. Its XeraStringPointer texts (const char*)
// point into the entry's value and live no longer than it. An empty text reads as null.
//
// The provider module compiles in these same records, so each layout is pinned below.

#include <cstddef>
#include <cstdint>

#include "base/uuid.h"
#include "xera_expr_custom_fields.h"
#include "xera_expr_fields.h"

// The static description of one disk.
struct TessrDiskEntry {
  uint64_t capacity;  // Bytes, for a disk without deduplication.
  uint64_t iops;
  int64_t iopsWritePenalty;
  uint64_t throughput;
  int64_t throughputWritePenalty;
  uint64_t latency;
  uint64_t latencyDeviation;
  uint32_t reliabilityBase;
  uint32_t reliabilityExponent;
  uint64_t mtbf;
  uint64_t l2CacheCapacity;
  uint64_t l1CacheCapacity;
  nuk_Bool isSsd;    // The cache disk of its disk group.
  XeraUuid ssdUuid;  // The cache disk of this disk's group; zero when there is none.
  char* volumeName;
  uint32_t formatVersion;  // Of the on-disk format.
  char* devName;
  uint64_t ssdCapacity;
  uint64_t ovrenMuxGroup;
  nuk_Bool isAllFlash;  // Else the disk group is hybrid.
  uint64_t maxComponents;
  uint64_t logicalCapacity;   // Of a deduplicated disk.
  uint64_t physDiskCapacity;  // Of a deduplicated disk.
  uint32_t dedupScope;        // A TessrDedupScope; any other non-zero value also means deduplication.
  uint64_t dedupMetadata;
  nuk_Bool isEncrypted;
};
static_assert(offsetof(TessrDiskEntry, ssdUuid) == 96 && offsetof(TessrDiskEntry, dedupScope) == 184);
static_assert(sizeof(TessrDiskEntry) == 208);

enum class TessrDedupScope : uint32_t {
  kNone = 0,
  kDiskGroup = 2,  // Deduplication across the disk group.
};

// The reservations on one disk.
struct TessrDiskUsage {
  uint64_t capacityReserved;  // Bytes, for a disk without deduplication.
  uint64_t iopsReserved;
  uint64_t throughPutReserved;
  uint64_t l2CacheReserved;
  uint64_t l1CacheReserved;
  uint64_t addressSpaceSize;
  uint64_t nsAddressSpaceSize;
  uint32_t numTotalComponents;  // Components on the disk.
  uint64_t physCapacityUsed;
  uint64_t logicalCapacityReserved;  // Of a deduplicated disk.
  uint64_t physDiskCapacityReserved;
  // The cache disk's value stands for its whole disk group in the deduplication rules.
  uint64_t logicalCapacityRequested;
  uint64_t physDiskCapacityRequested;
};
static_assert(offsetof(TessrDiskUsage, physCapacityUsed) == 64 && sizeof(TessrDiskUsage) == 104);

// The measured state of one disk.
struct TessrDiskStatus {
  uint64_t capacityUsed;  // Bytes, for a disk without deduplication.
  uint64_t l2CacheUsed;
  uint64_t l1CacheUsed;
  uint32_t writeConsolidationRatio;
  uint64_t avgReadsPerSecond;
  uint64_t avgWritesPerSecond;
  uint64_t avgThroughPutUsed;
  uint64_t avgReadServiceTime;
  uint64_t avgReadQueueTime;
  uint64_t avgWriteServiceTime;
  uint64_t avgWriteQueueTime;
  uint64_t avgDiskReadsPerSec;
  uint64_t avgDiskWritesPerSec;
  uint64_t avgSSDReadsPerSec;
  uint64_t avgSSDWritesPerSec;
  int64_t estTimeToFailure;
  uint32_t numDataComponents;
  uint64_t logicalCapacityUsed;   // Of a deduplicated disk.
  uint64_t physDiskCapacityUsed;  // Of a deduplicated disk.
  uint64_t pendingWrite;
  uint64_t pendingDelete;          // The cache disk's value enters its disk group's deduplication ratio.
  uint64_t dgLogicalCapacityUsed;  // Of the whole disk group.
};
static_assert(offsetof(TessrDiskStatus, numDataComponents) == 128 && sizeof(TessrDiskStatus) == 176);

// The components being moved onto a disk.
struct TessrDiskIncoming {
  XeraConfigUuidList components;
};
static_assert(sizeof(TessrDiskIncoming) == 16);

// The components being moved off a disk. The move states follow the count directly, as the marshaller's
// move-list functions expect, with room for kXeraMaxCompMoves of them.
struct TessrDiskOutgoing {
  XeraUuid jobUuid;
  uint64_t timeStamp;
  uint32_t jobType;
  uint32_t jobMode;
  uint32_t entryVersion;
  uint32_t seqNum;
  uint32_t moveEntityType;
  uint32_t numComponents;
  XeraCompMoveState components[kXeraMaxCompMoves];
};
static_assert(offsetof(TessrDiskOutgoing, numComponents) == offsetof(XeraCompMoveRecord, numComponents));
static_assert(offsetof(TessrDiskOutgoing, components) == offsetof(XeraCompMoveRecord, components));
static_assert(sizeof(TessrDiskOutgoing) == sizeof(XeraCompMoveRecord));

// The decommissioning of a node or of a disk: both kinds of entry carry it.
struct TessrDecomStateEntry {
  uint32_t decomState;
  uint32_t decomJobType;
  XeraUuid decomJobUuid;
  uint32_t progress;              // Percent.
  XeraConfigUuidList affObjList;  // The objects that the decommissioning affects.
  uint32_t errorCode;             // A NUK_ReturnStatus.
  uint32_t updateNum;
  uint32_t majorVersion;
  const char* auditReport;
  uint32_t numObjectsEvacuated;
  uint32_t totalObjectstoEvacuate;
  uint64_t bytesToSyncRemaining;
  uint64_t totalBytesToSync;
};
static_assert(offsetof(TessrDecomStateEntry, affObjList) == 32 &&
              offsetof(TessrDecomStateEntry, auditReport) == 64);
static_assert(sizeof(TessrDecomStateEntry) == 96);

// TessrDecomStateEntry::decomState. The owner requests and cancels; the placement daemon writes the
// stages in between (2, 3, 4, 7 and 8 are its own) and the end. Codes 0, 5 and 6 mean that nothing runs.
enum TessrDecomCode : uint32_t {
  kTessrDecomNone = 0,  // None, or ended by the owner.
  kTessrDecomRequested = 1,
  kTessrDecomFailed = 5,  // errorCode says why.
  kTessrDecomDone = 6,
  kTessrDecomCancelRequested = 9,
  kTessrDecomCancelCleaning = 10,  // Answering a cancel; ends as failed.
  kTessrDecomLastCode = 10,
};

// Codes 0, 5 and 6: no decommission is under way.
constexpr bool TessrDecomIsActive(uint32_t code) {
  return code != kTessrDecomNone && code != kTessrDecomFailed && code != kTessrDecomDone;
}

// TessrDecomStateEntry::decomJobType.
enum TessrDecomJobType : uint32_t {
  kTessrDecomJobNoAction = 0,
  kTessrDecomJobEnsureAccessibility = 1,
  kTessrDecomJobEvacuateAllData = 2,
};

inline constexpr uint32_t kTessrNodeIsWitness = 0x2;

struct TessrNodeEntry {
  uint32_t majorVersionNum;
  uint32_t minorVersionNum;
  uint32_t flags;  // kTessrNodeIsWitness.
  uint32_t requiredXeraMajorVersion;
  uint32_t requiredXeraMinorVersion;
};
static_assert(sizeof(TessrNodeEntry) == 20);

struct TessrNodeUsage {
  uint32_t maxComponents;
  uint32_t dataComponents;
  uint32_t componentsReserved;
  uint32_t leafNum;
  uint32_t leafLimit;
  uint32_t numOwnerServers;
};
static_assert(sizeof(TessrNodeUsage) == 24);

struct TessrNodeFaultDomain {
  XeraUuid faultDomainId;
  const char* faultDomainName;
};
static_assert(offsetof(TessrNodeFaultDomain, faultDomainName) == 16 && sizeof(TessrNodeFaultDomain) == 24);

struct TessrHealthStatusEntry {
  uint32_t healthFlags;  // 0 is healthy.
  uint64_t timestamp;
  uint32_t healthReason;
};
static_assert(offsetof(TessrHealthStatusEntry, healthReason) == 16 && sizeof(TessrHealthStatusEntry) == 24);

// One component of a distributed object, as a disk holds it.
struct TessrKRILObjectEntry {
  XeraUuid diskUuid;
  XeraUuid compositeUuid;  // The object.
  uint64_t capacityUsed;   // The component's size in bytes.
  uint64_t physCapacityUsed;
  uint32_t dedupUniquenessMetric;
};
static_assert(offsetof(TessrKRILObjectEntry, dedupUniquenessMetric) == 48 &&
              sizeof(TessrKRILObjectEntry) == 56);

// Element i of diskList is the disk of element i of componentList.
struct TessrDiscardedComponentsEntry {
  uint64_t timestampSec;
  XeraConfigUuidList componentList;
  XeraConfigUuidList diskList;
};
static_assert(offsetof(TessrDiscardedComponentsEntry, diskList) == 24 &&
              sizeof(TessrDiscardedComponentsEntry) == 40);

// An object's configuration status, stored as an attribute list. Each value has its present flag.
struct XeraConfigurationPolicyState {
  uint32_t state;  // kXeraObjectAccessible.
  uint8_t statePresent;
  uint32_t deleteState;
  uint8_t deleteStatePresent;
  uint64_t CSN;
  uint8_t CSNPresent;
  uint64_t SCSN;
  uint8_t SCSNPresent;
};
static_assert(offsetof(XeraConfigurationPolicyState, SCSN) == 32 &&
              sizeof(XeraConfigurationPolicyState) == 48);

// Both bits of `state` are set while the object can be reached.
inline constexpr uint32_t kXeraObjectAccessible = 0x3;

struct TessrZobName {
  const char* ufn;
  XeraUuid cid;
};
static_assert(offsetof(TessrZobName, cid) == 8 && sizeof(TessrZobName) == 24);

struct TessrYmfsName {
  const char* ufn;
  XeraUuid uuid;
  uint32_t flags;
  XeraUuid cid;
};
static_assert(offsetof(TessrYmfsName, cid) == 32 && sizeof(TessrYmfsName) == 48);

struct TessrHAMetadata {
  char* haMetadata;
};
static_assert(sizeof(TessrHAMetadata) == 8);

// SubnetEntry and NetInterfaceEntry are the marshaller's network records (xera_expr_custom_fields.h).
