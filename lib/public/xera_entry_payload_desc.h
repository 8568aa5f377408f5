/*
 * Maps the members of each directory record to elements of the encoded entry value, so that one
 * constant table serves both reading and writing. A table lists field descriptors in wire order
 * and closes with kExprMshEnd; the marshaller takes it together with the record's name. In the
 * positional tables a line's place is what ties an element to its member, so inserting, dropping
 * or moving a line changes the stored format in both directions. Where a plain field cannot
 * describe the data, a custom descriptor names a writing and a reading function instead.
 */
#pragma once

// The descriptors of the directory entry values, and the names that their readers give the marshaller for
// its log lines. Every value is a positional structure except XeraConfigurationPolicyState's, which is an
// attribute list. The policy entry's descriptor is in xera_policy_desc.h.
//
// These are the only definitions of the formats: each reader and writer of an entry compiles in these same
// tables.

#include "xera_entry_payloads.h"
#include "xera_expr_custom_fields.h"
#include "xera_expr_fields.h"

inline constexpr char kTessrDiskEntryName[] = "TessrDiskEntry";
// Which capacity counts depends on dedupScope: capacity applies when it is 0, logicalCapacity and
// physDiskCapacity when it is not. The scope comes after all three in the value, so choose between
// them only once the whole record has been read. volumeName and devName are char* texts, so a
// record that was read owns them and must be released before it is reused.
inline constexpr ExprMshFieldDesc kTessrDiskEntryDesc[] = {
    EXPRMSH_FIELD(TessrDiskEntry, capacity),
    EXPRMSH_FIELD(TessrDiskEntry, iops),
    EXPRMSH_FIELD(TessrDiskEntry, iopsWritePenalty),
    EXPRMSH_FIELD(TessrDiskEntry, throughput),
    EXPRMSH_FIELD(TessrDiskEntry, throughputWritePenalty),
    EXPRMSH_FIELD(TessrDiskEntry, latency),
    EXPRMSH_FIELD(TessrDiskEntry, latencyDeviation),
    EXPRMSH_FIELD(TessrDiskEntry, reliabilityBase),
    EXPRMSH_FIELD(TessrDiskEntry, reliabilityExponent),
    EXPRMSH_FIELD(TessrDiskEntry, mtbf),
    EXPRMSH_FIELD(TessrDiskEntry, l2CacheCapacity),
    EXPRMSH_FIELD(TessrDiskEntry, l1CacheCapacity),
    EXPRMSH_FIELD(TessrDiskEntry, isSsd),
    EXPRMSH_FIELD(TessrDiskEntry, ssdUuid),
    EXPRMSH_FIELD(TessrDiskEntry, volumeName),
    EXPRMSH_FIELD(TessrDiskEntry, formatVersion),
    EXPRMSH_FIELD(TessrDiskEntry, devName),
    EXPRMSH_FIELD(TessrDiskEntry, ssdCapacity),
    EXPRMSH_FIELD(TessrDiskEntry, ovrenMuxGroup),
    EXPRMSH_FIELD(TessrDiskEntry, isAllFlash),
    EXPRMSH_FIELD(TessrDiskEntry, maxComponents),
    EXPRMSH_FIELD(TessrDiskEntry, logicalCapacity),
    EXPRMSH_FIELD(TessrDiskEntry, physDiskCapacity),
    EXPRMSH_FIELD(TessrDiskEntry, dedupScope),
    EXPRMSH_FIELD(TessrDiskEntry, dedupMetadata),
    EXPRMSH_FIELD(TessrDiskEntry, isEncrypted),
    kExprMshEnd,
};

inline constexpr char kTessrDiskUsageName[] = "TessrDiskUsage";
// numTotalComponents is the one 32-bit member among 64-bit ones: it sits at offset 56 and
// physCapacityUsed at 64. The four padding bytes between them have no line here and are no part of
// the value, so a record must never be copied to or from an entry as raw bytes.
inline constexpr ExprMshFieldDesc kTessrDiskUsageDesc[] = {
    EXPRMSH_FIELD(TessrDiskUsage, capacityReserved),
    EXPRMSH_FIELD(TessrDiskUsage, iopsReserved),
    EXPRMSH_FIELD(TessrDiskUsage, throughPutReserved),
    EXPRMSH_FIELD(TessrDiskUsage, l2CacheReserved),
    EXPRMSH_FIELD(TessrDiskUsage, l1CacheReserved),
    EXPRMSH_FIELD(TessrDiskUsage, addressSpaceSize),
    EXPRMSH_FIELD(TessrDiskUsage, nsAddressSpaceSize),
    EXPRMSH_FIELD(TessrDiskUsage, numTotalComponents),
    EXPRMSH_FIELD(TessrDiskUsage, physCapacityUsed),
    EXPRMSH_FIELD(TessrDiskUsage, logicalCapacityReserved),
    EXPRMSH_FIELD(TessrDiskUsage, physDiskCapacityReserved),
    EXPRMSH_FIELD(TessrDiskUsage, logicalCapacityRequested),
    EXPRMSH_FIELD(TessrDiskUsage, physDiskCapacityRequested),
    kExprMshEnd,
};

inline constexpr char kTessrDiskStatusName[] = "TessrDiskStatus";
// dgLogicalCapacityUsed describes the whole disk group and logicalCapacityUsed a single disk. Both
// are uint64_t, so the compiler does not notice when one is used for the other. estTimeToFailure
// is the only signed member.
inline constexpr ExprMshFieldDesc kTessrDiskStatusDesc[] = {
    EXPRMSH_FIELD(TessrDiskStatus, capacityUsed),
    EXPRMSH_FIELD(TessrDiskStatus, l2CacheUsed),
    EXPRMSH_FIELD(TessrDiskStatus, l1CacheUsed),
    EXPRMSH_FIELD(TessrDiskStatus, writeConsolidationRatio),
    EXPRMSH_FIELD(TessrDiskStatus, avgReadsPerSecond),
    EXPRMSH_FIELD(TessrDiskStatus, avgWritesPerSecond),
    EXPRMSH_FIELD(TessrDiskStatus, avgThroughPutUsed),
    EXPRMSH_FIELD(TessrDiskStatus, avgReadServiceTime),
    EXPRMSH_FIELD(TessrDiskStatus, avgReadQueueTime),
    EXPRMSH_FIELD(TessrDiskStatus, avgWriteServiceTime),
    EXPRMSH_FIELD(TessrDiskStatus, avgWriteQueueTime),
    EXPRMSH_FIELD(TessrDiskStatus, avgDiskReadsPerSec),
    EXPRMSH_FIELD(TessrDiskStatus, avgDiskWritesPerSec),
    EXPRMSH_FIELD(TessrDiskStatus, avgSSDReadsPerSec),
    EXPRMSH_FIELD(TessrDiskStatus, avgSSDWritesPerSec),
    EXPRMSH_FIELD(TessrDiskStatus, estTimeToFailure),
    EXPRMSH_FIELD(TessrDiskStatus, numDataComponents),
    EXPRMSH_FIELD(TessrDiskStatus, logicalCapacityUsed),
    EXPRMSH_FIELD(TessrDiskStatus, physDiskCapacityUsed),
    EXPRMSH_FIELD(TessrDiskStatus, pendingWrite),
    EXPRMSH_FIELD(TessrDiskStatus, pendingDelete),
    EXPRMSH_FIELD(TessrDiskStatus, dgLogicalCapacityUsed),
    kExprMshEnd,
};

inline constexpr char kTessrDiskIncomingName[] = "TessrDiskIncoming";
// The UUID list is owned by the record that was read, even though it is the only member, so this
// record too needs ExprMsh_DeallocStructure.
inline constexpr ExprMshFieldDesc kTessrDiskIncomingDesc[] = {
    EXPRMSH_FIELD(TessrDiskIncoming, components),
    kExprMshEnd,
};

// The last entry reads and writes the move states after the count, as one flat list
// [uuid, state, uuid, state, ...]; a count beyond the record's room is refused.
inline constexpr char kTessrDiskOutgoingName[] = "TessrDiskOutgoing";
// The custom line starts at the offset of numComponents, not of components, because its functions
// work on the count and the array behind it as one block. The plain numComponents line must stay
// before it, since the count is an element of its own ahead of the list. With two moves the value
// holds the count 2 and then a list of four elements.
inline constexpr ExprMshFieldDesc kTessrDiskOutgoingDesc[] = {
    EXPRMSH_FIELD(TessrDiskOutgoing, jobUuid),
    EXPRMSH_FIELD(TessrDiskOutgoing, timeStamp),
    EXPRMSH_FIELD(TessrDiskOutgoing, jobType),
    EXPRMSH_FIELD(TessrDiskOutgoing, jobMode),
    EXPRMSH_FIELD(TessrDiskOutgoing, entryVersion),
    EXPRMSH_FIELD(TessrDiskOutgoing, seqNum),
    EXPRMSH_FIELD(TessrDiskOutgoing, moveEntityType),
    EXPRMSH_FIELD(TessrDiskOutgoing, numComponents),
    {ExprMshFieldType::kCustom, offsetof(TessrDiskOutgoing, numComponents), 0, "components",
     ExprMsh_MshCompMoveState, ExprMsh_UmshCompMoveState},
    kExprMshEnd,
};

inline constexpr char kTessrDecomStateEntryName[] = "TessrDecomStateEntry";
// Ownership is mixed: affObjList belongs to the record and has to be released, while auditReport
// points into the entry's value. Keep the value alive for as long as the report is used. Node and
// disk entries share this table, so a change to it alters both.
inline constexpr ExprMshFieldDesc kTessrDecomStateEntryDesc[] = {
    EXPRMSH_FIELD(TessrDecomStateEntry, decomState),
    EXPRMSH_FIELD(TessrDecomStateEntry, decomJobType),
    EXPRMSH_FIELD(TessrDecomStateEntry, decomJobUuid),
    EXPRMSH_FIELD(TessrDecomStateEntry, progress),
    EXPRMSH_FIELD(TessrDecomStateEntry, affObjList),
    EXPRMSH_FIELD(TessrDecomStateEntry, errorCode),
    EXPRMSH_FIELD(TessrDecomStateEntry, updateNum),
    EXPRMSH_FIELD(TessrDecomStateEntry, majorVersion),
    EXPRMSH_FIELD(TessrDecomStateEntry, auditReport),
    EXPRMSH_FIELD(TessrDecomStateEntry, numObjectsEvacuated),
    EXPRMSH_FIELD(TessrDecomStateEntry, totalObjectstoEvacuate),
    EXPRMSH_FIELD(TessrDecomStateEntry, bytesToSyncRemaining),
    EXPRMSH_FIELD(TessrDecomStateEntry, totalBytesToSync),
    kExprMshEnd,
};

inline constexpr char kTessrNodeEntryName[] = "TessrNodeEntry";
// flags is a bit set, so test it with kTessrNodeIsWitness rather than for equality: 2 and 3 both
// have the witness bit set.
inline constexpr ExprMshFieldDesc kTessrNodeEntryDesc[] = {
    EXPRMSH_FIELD(TessrNodeEntry, majorVersionNum),
    EXPRMSH_FIELD(TessrNodeEntry, minorVersionNum),
    EXPRMSH_FIELD(TessrNodeEntry, flags),
    EXPRMSH_FIELD(TessrNodeEntry, requiredXeraMajorVersion),
    EXPRMSH_FIELD(TessrNodeEntry, requiredXeraMinorVersion),
    kExprMshEnd,
};

inline constexpr char kTessrNodeUsageName[] = "TessrNodeUsage";
// All six members are uint32_t, so swapping two lines still compiles and still passes the 24-byte
// size check, yet the numbers would land in the wrong members.
inline constexpr ExprMshFieldDesc kTessrNodeUsageDesc[] = {
    EXPRMSH_FIELD(TessrNodeUsage, maxComponents),
    EXPRMSH_FIELD(TessrNodeUsage, dataComponents),
    EXPRMSH_FIELD(TessrNodeUsage, componentsReserved),
    EXPRMSH_FIELD(TessrNodeUsage, leafNum),
    EXPRMSH_FIELD(TessrNodeUsage, leafLimit),
    EXPRMSH_FIELD(TessrNodeUsage, numOwnerServers),
    kExprMshEnd,
};

inline constexpr char kTessrNodeFaultDomainName[] = "TessrNodeFaultDomain";
// faultDomainName points into the entry's value, so copy it if it must outlive that value, and
// expect null for an empty name.
inline constexpr ExprMshFieldDesc kTessrNodeFaultDomainDesc[] = {
    EXPRMSH_FIELD(TessrNodeFaultDomain, faultDomainId),
    EXPRMSH_FIELD(TessrNodeFaultDomain, faultDomainName),
    kExprMshEnd,
};

inline constexpr char kTessrHealthStatusEntryName[] = "TessrHealthStatusEntry";
// The members hold 16 bytes but the record takes 24, because the 64-bit timestamp lies between two
// 32-bit members. Compare records member by member, as the padding is not data.
inline constexpr ExprMshFieldDesc kTessrHealthStatusEntryDesc[] = {
    EXPRMSH_FIELD(TessrHealthStatusEntry, healthFlags),
    EXPRMSH_FIELD(TessrHealthStatusEntry, timestamp),
    EXPRMSH_FIELD(TessrHealthStatusEntry, healthReason),
    kExprMshEnd,
};

inline constexpr char kTessrKRILObjectEntryName[] = "TessrKRILObjectEntry";
// The value gives the disk and the object but has no member for the component's own UUID.
inline constexpr ExprMshFieldDesc kTessrKRILObjectEntryDesc[] = {
    EXPRMSH_FIELD(TessrKRILObjectEntry, diskUuid),
    EXPRMSH_FIELD(TessrKRILObjectEntry, compositeUuid),
    EXPRMSH_FIELD(TessrKRILObjectEntry, capacityUsed),
    EXPRMSH_FIELD(TessrKRILObjectEntry, physCapacityUsed),
    EXPRMSH_FIELD(TessrKRILObjectEntry, dedupUniquenessMetric),
    kExprMshEnd,
};

inline constexpr char kTessrDiscardedComponentsEntryName[] = "TessrDiscardedComponentsEntry";
// The lists are two separate elements, each with its own length, and nothing in the table ties
// them together. Pairing them by index relies on the writer having filled both in step.
inline constexpr ExprMshFieldDesc kTessrDiscardedComponentsEntryDesc[] = {
    EXPRMSH_FIELD(TessrDiscardedComponentsEntry, timestampSec),
    EXPRMSH_FIELD(TessrDiscardedComponentsEntry, componentList),
    EXPRMSH_FIELD(TessrDiscardedComponentsEntry, diskList),
    kExprMshEnd,
};

inline constexpr char kXeraConfigurationPolicyStateName[] = "XeraConfigurationPolicyState";
// The present flag tells a stored 0 from a value that is not there, so look at the flag before the
// value. For state, both low bits must be set: 3 means that the object can be reached, 1 does not.
inline constexpr ExprMshFieldDesc kXeraConfigurationPolicyStateDesc[] = {
    EXPRMSH_ATTRIBUTE(XeraConfigurationPolicyState, state, statePresent),
    EXPRMSH_ATTRIBUTE(XeraConfigurationPolicyState, deleteState, deleteStatePresent),
    EXPRMSH_ATTRIBUTE(XeraConfigurationPolicyState, CSN, CSNPresent),
    EXPRMSH_ATTRIBUTE(XeraConfigurationPolicyState, SCSN, SCSNPresent),
    kExprMshEnd,
};

inline constexpr char kTessrZobNameName[] = "TessrZobName";
// ufn points into the entry's value and is null when the name is empty.
inline constexpr ExprMshFieldDesc kTessrZobNameDesc[] = {
    EXPRMSH_FIELD(TessrZobName, ufn),
    EXPRMSH_FIELD(TessrZobName, cid),
    kExprMshEnd,
};

inline constexpr char kTessrYmfsNameName[] = "TessrYmfsName";
// Not interchangeable with the table of TessrZobName, although both begin with a text and a UUID:
// here the second element is uuid, and cid comes fourth.
inline constexpr ExprMshFieldDesc kTessrYmfsNameDesc[] = {
    EXPRMSH_FIELD(TessrYmfsName, ufn),
    EXPRMSH_FIELD(TessrYmfsName, uuid),
    EXPRMSH_FIELD(TessrYmfsName, flags),
    EXPRMSH_FIELD(TessrYmfsName, cid),
    kExprMshEnd,
};

inline constexpr char kTessrHAMetadataName[] = "TessrHAMetadata";
// haMetadata is a char*, so unlike the const char* names above it is owned by the record and
// remains valid after the entry's value is gone.
inline constexpr ExprMshFieldDesc kTessrHAMetadataDesc[] = {
    EXPRMSH_FIELD(TessrHAMetadata, haMetadata),
    kExprMshEnd,
};

// The network records are one custom field each: the address family, then that family's addresses.
inline constexpr char kSubnetEntryName[] = "SubnetEntry";
// Offset 0 hands the functions the whole record. The choice between 4-byte IPv4 and 16-byte IPv6
// addresses depends on the family found in the data, which a fixed list of fields cannot express.
inline constexpr ExprMshFieldDesc kSubnetEntryDesc[] = {
    {ExprMshFieldType::kCustom, 0, 0, "subnet", ExprMsh_MshSubnetEntry, ExprMsh_UmshSubnetEntry},
    kExprMshEnd,
};

inline constexpr char kNetInterfaceEntryName[] = "NetInterfaceEntry";
// The wire layout lives in the two functions, not in this table, so a new member has to be added
// to both of them alike.
inline constexpr ExprMshFieldDesc kNetInterfaceEntryDesc[] = {
    {ExprMshFieldType::kCustom, 0, 0, "interface", ExprMsh_MshNetInterfaceEntry,
     ExprMsh_UmshNetInterfaceEntry},
    kExprMshEnd,
};
