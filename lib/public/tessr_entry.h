#pragma once

// The cluster directory's entry header and query record, the entry types and the query flags. These
// bytes cross the kernel boundary (requests, events, the mapped arena), so every offset is fixed and
// little-endian. Layouts and constants only: the directory client and the kernel side both include this.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/uuid.h"

static_assert(std::endian::native == std::endian::little);

// The fixed part of every directory entry; the value (a binary expression) follows it directly, so a
// whole entry takes sizeof(TESSREntryHeader) + valueLength bytes.
struct TESSREntryHeader {
  XeraUuid uuid;       // the entry's own UUID (the object's, for object entries)
  XeraUuid owner;      // the node that owns the entry
  uint64_t revision;   // assigned by the directory
  uint8_t type;        // bits 0-6 the entry type, bit 7 the state flag
  uint8_t flags;       // kTessrEntryHealthy
  uint8_t state;       // with the state flag set, kTessrHiddenState or more hides the entry from finds
  uint8_t opaque[17];  // not interpreted by the client; the directory copies them unchanged
  uint32_t valueLength;
};
static_assert(sizeof(TESSREntryHeader) == 64);
static_assert(alignof(TESSREntryHeader) == 8);
static_assert(offsetof(TESSREntryHeader, uuid) == 0);
static_assert(offsetof(TESSREntryHeader, owner) == 16);
static_assert(offsetof(TESSREntryHeader, revision) == 32);
static_assert(offsetof(TESSREntryHeader, type) == 40);
static_assert(offsetof(TESSREntryHeader, flags) == 41);
static_assert(offsetof(TESSREntryHeader, state) == 42);
static_assert(offsetof(TESSREntryHeader, opaque) == 43);
static_assert(offsetof(TESSREntryHeader, valueLength) == 60);

// Selects entries and, during a scan, holds where the scan stands. Owner and UUID come in the opposite
// order from the entry header. Only bytes 0 to kTessrQuerySignificantBytes - 1 mean anything; the client
// never writes the rest of a caller's query, and requests carry only the significant bytes.
struct TESSRQuery {
  XeraUuid owner;
  XeraUuid uuid;
  uint64_t revision;
  uint8_t type;   // bits 0-6
  uint8_t flags;  // kTessrQuery... below
  uint8_t unused[22];
};
static_assert(sizeof(TESSRQuery) == sizeof(TESSREntryHeader));
static_assert(offsetof(TESSRQuery, owner) == 0);
static_assert(offsetof(TESSRQuery, uuid) == 16);
static_assert(offsetof(TESSRQuery, revision) == 32);
static_assert(offsetof(TESSRQuery, type) == 40);
static_assert(offsetof(TESSRQuery, flags) == 41);
static_assert(offsetof(TESSRQuery, unused) == 42);

inline constexpr size_t kTessrQuerySignificantBytes = 48;

// Query flags. A query with none of AnyUuid, LatestFirst, AnyRevision and AnyType is an exact lookup.
inline constexpr uint8_t kTessrQueryAnyOwner = 0x01;
inline constexpr uint8_t kTessrQueryAnyUuid = 0x02;
inline constexpr uint8_t kTessrQueryLatestFirst = 0x04;
inline constexpr uint8_t kTessrQueryAnyRevision = 0x08;
inline constexpr uint8_t kTessrQueryAnyType = 0x10;
// Passed with SUBSCRIBE; local lookups and the subscription duplicate test ignore it, and so does the
// directory.
inline constexpr uint8_t kTessrQueryKernelOnly = 0x20;
// The five flags that select entries, for lookups and subscription matching.
inline constexpr uint8_t kTessrQuerySelectFlags = 0x1F;
inline constexpr uint8_t kTessrQueryScanFlags =
    kTessrQueryAnyUuid | kTessrQueryLatestFirst | kTessrQueryAnyRevision | kTessrQueryAnyType;

// The type byte and the flags and state bytes of an entry header. Entry types compare by their low
// seven bits everywhere except the client's subscription duplicate test, which compares the whole byte.
inline constexpr uint8_t kTessrEntryTypeMask = 0x7F;
inline constexpr uint8_t kTessrEntryStateFlag = 0x80;
inline constexpr uint8_t kTessrEntryHealthy = 0x02;
inline constexpr uint8_t kTessrHiddenState = 4;

// A revision of all ones sorts before every revision of its type and UUID (revisions sort descending).
inline constexpr uint64_t kTessrRevisionNewest = UINT64_MAX;

// Stands for this node in the owner or UUID of a query, and in the UUID and owner of a written header:
// 00000002-0000-0000-0000-000000000000 (byte 3 is 2). Local finds replace it with the node's own UUID;
// SUBSCRIBE passes it to the directory, which replaces it itself, as it does in written headers.
inline constexpr XeraUuid kTessrLocalNodeUuid{{0, 0, 0, 2}};

// UUIDs of the directory compare as two unsigned little-endian 64-bit words, bytes 0-7 first, then
// bytes 8-15 (not bytewise as XeraUuid's own operators do).

// Entry types 1 to 47 (the type byte's low seven bits). 0 and 48 upwards are unknown.
enum class TESSREntryType : uint8_t {
  SUB_CLUSTER = 1,
  CLUSTER = 2,
  NODE = 3,
  DISK = 4,
  SUBNET = 5,
  NET_INTERFACE = 6,
  HEALTH_STATUS = 7,
  TESSR_MASTER = 8,
  TESSR_BACKUP_MASTER = 9,
  TIME_REFERENCE = 10,
  YMFS_NAME = 11,
  KRIL_OBJECT = 12,
  ZOB_OBJECT = 13,
  SUB_CLUSTER_MEMBERSHIP = 14,
  DISK_USAGE = 15,
  DISK_STATUS = 16,
  OBJECT_STATUS = 17,
  SYMBOL = 18,
  OVRENBENCH = 19,
  ZOB_NAME = 20,
  POLICY = 21,
  HA_METADATA = 22,
  CONFIG_STATUS = 23,
  NODE_DECOM_STATE = 24,
  NODE_DECOM_FAILED = 25,
  ACCESS_GENERATION = 26,
  NODE_USAGE = 27,
  ZOB_STALE_OWNER = 28,
  HOSTNAME = 29,
  DISK_INCOMING = 30,
  ZOB_OWNER_CANDIDATE = 31,
  NODE_FAULT_DOMAIN = 32,
  ZOB_OBJECT_DELETED = 33,
  DISK_DECOM_STATE = 34,
  DISCARDED_COMPONENTS = 35,
  PREFERRED_FAULT_DOMAIN = 36,
  XERA_ISCSI_TARGET_CONFIG = 37,
  XERA_ISCSI_TARGET_NET_IF_ADDRESS = 38,
  ZOB_PROXY_OBJECT = 39,
  DP_CONSISTENCY_GROUP = 40,
  DISK_OUTGOING = 41,
  DEATH_ON_ARRIVAL = 42,
  TEST_SYMBOL = 43,
  ZNFS = 44,
  WITNESS_DECIDING = 45,
  NODE_FITNESS = 46,
  LOCAL_SYMBOL = 47,
};

inline constexpr uint8_t kTessrFirstEntryType = 1;
inline constexpr uint8_t kTessrLastEntryType = 47;

// Names by type number, for log lines; index 0 and numbers past the table are kTessrUnknownEntryTypeName.
inline constexpr const char* kTessrUnknownEntryTypeName = "UNKNOWN ENTRY TYPE";
inline constexpr const char* kTessrEntryTypeNames[kTessrLastEntryType + 1] = {
    kTessrUnknownEntryTypeName,
    "SUB_CLUSTER",
    "CLUSTER",
    "NODE",
    "DISK",
    "SUBNET",
    "NET_INTERFACE",
    "HEALTH_STATUS",
    "TESSR_MASTER",
    "TESSR_BACKUP_MASTER",
    "TIME_REFERENCE",
    "YMFS_NAME",
    "KRIL_OBJECT",
    "ZOB_OBJECT",
    "SUB_CLUSTER_MEMBERSHIP",
    "DISK_USAGE",
    "DISK_STATUS",
    "OBJECT_STATUS",
    "SYMBOL",
    "OVRENBENCH",
    "ZOB_NAME",
    "POLICY",
    "HA_METADATA",
    "CONFIG_STATUS",
    "NODE_DECOM_STATE",
    "NODE_DECOM_FAILED",
    "ACCESS_GENERATION",
    "NODE_USAGE",
    "ZOB_STALE_OWNER",
    "HOSTNAME",
    "DISK_INCOMING",
    "ZOB_OWNER_CANDIDATE",
    "NODE_FAULT_DOMAIN",
    "ZOB_OBJECT_DELETED",
    "DISK_DECOM_STATE",
    "DISCARDED_COMPONENTS",
    "PREFERRED_FAULT_DOMAIN",
    "XERA_ISCSI_TARGET_CONFIG",
    "XERA_ISCSI_TARGET_NET_IF_ADDRESS",
    "ZOB_PROXY_OBJECT",
    "DP_CONSISTENCY_GROUP",
    "DISK_OUTGOING",
    "DEATH_ON_ARRIVAL",
    "TEST_SYMBOL",
    "ZNFS",
    "WITNESS_DECIDING",
    "NODE_FITNESS",
    "LOCAL_SYMBOL",
};
