/*
 * Builds, at compile time, a table indexed by type number that ties each node type to its name,
 * its attribute descriptor and the functions that read and write its list. A descriptor's offsets
 * count from its row's attributeOffset, which is either the node's start or a record within the
 * node, so the two must change together. Numbers without a type keep a row with a null name, which
 * both lookups treat as absent.
 */
#include "node_types.h"

#include <array>
#include <cstddef>

namespace {

using enum ExprMshFieldType;

// Shifts an entry of an attribute record to where that record lies in the node, for the types whose
// attributes include the node's own fields and are therefore described from the node's start.
constexpr ExprMshFieldDesc Within(ExprMshFieldDesc field, size_t recordOffset) {
  field.offset += recordOffset;
  // Zero stands for a field without a present flag and has to stay zero, or the shift would make
  // it point at unrelated memory. For a record at 64, a field at 8 moves to 72 while a
  // presentOffset of 0 is kept.
  if (field.presentOffset != 0) {
    field.presentOffset += recordOffset;
  }
  return field;
}

// The offset already counts from the node's start, so these entries don't go through Within. The
// name is given apart from the member because the node's `uuid` is written under a different name
// for different types.
constexpr ExprMshFieldDesc NodeField(ExprMshFieldType type, size_t offset, const char* name) {
  return ExprMshFieldDesc{type, offset, 0, name};
}

constexpr size_t kConfigurationRecord = offsetof(XeraZobConfigNode, configuration);
constexpr size_t kRaid1Record = offsetof(XeraZobConfigNode, raid1);
constexpr size_t kStripeRecord = offsetof(XeraZobConfigNode, stripe);
constexpr size_t kRaidFRecord = offsetof(XeraZobConfigNode, raidF);
// The policy is nested in the component's attributes, hence the sum of two offsets. The disk's
// UUID lies outside the policy, so no descriptor covers it and the leaf functions handle it
// themselves.
constexpr size_t kComponentPolicyRecord =
    offsetof(XeraZobConfigNode, component) + offsetof(XeraComponentAttributes, policy);

#define CONFIGURATION_ATTRIBUTE(member) \
  Within(EXPRMSH_FIELD(XeraConfigurationAttributes, member), kConfigurationRecord)

// Described from the node's start.
constexpr ExprMshFieldDesc kConfigurationDesc[] = {
    CONFIGURATION_ATTRIBUTE(CSN),
    CONFIGURATION_ATTRIBUTE(SCSN),
    CONFIGURATION_ATTRIBUTE(addressSpace),
    CONFIGURATION_ATTRIBUTE(disableReadCache),
    CONFIGURATION_ATTRIBUTE(nonComplianceAcceptable),
    CONFIGURATION_ATTRIBUTE(scrubStartTime),
    CONFIGURATION_ATTRIBUTE(objectDeleted),
    CONFIGURATION_ATTRIBUTE(objectVersion),
    CONFIGURATION_ATTRIBUTE(checksumPolicy),
    CONFIGURATION_ATTRIBUTE(highestDiskVersion),
    CONFIGURATION_ATTRIBUTE(muxGroup),
    CONFIGURATION_ATTRIBUTE(flags),
    CONFIGURATION_ATTRIBUTE(groupUuid),
    CONFIGURATION_ATTRIBUTE(ESN),
    CONFIGURATION_ATTRIBUTE(raidFact),
    NodeField(kUuid, offsetof(XeraZobConfigNode, uuid), "compositeUuid"),
    NodeField(kUint32, offsetof(XeraZobConfigNode, objClass), "objClass"),
    NodeField(kUint32, offsetof(XeraZobConfigNode, objCapabilities), "objCapabilities"),
    kExprMshEnd,
};

#undef CONFIGURATION_ATTRIBUTE

// Offsets count from the raid1 record. The first two entries are lists whose counts must be set
// before a read, which is why this type has a reader of its own.
constexpr ExprMshFieldDesc kRaid1Desc[] = {
    EXPRMSH_FIELD(XeraRaid1Attributes, readWeightList),
    EXPRMSH_FIELD(XeraRaid1Attributes, pointFixTargets),
    EXPRMSH_FIELD(XeraRaid1Attributes, scope),
    kExprMshEnd,
};

// Shared by RAID_0, RAID_5 and RAID_6, which all keep their attributes in the node's stripe
// record.
constexpr ExprMshFieldDesc kStripeDesc[] = {
    EXPRMSH_FIELD(XeraStripeAttributes, stripeBlockSize),
    EXPRMSH_FIELD(XeraStripeAttributes, scope),
    kExprMshEnd,
};

// The end marker alone lets a type without attributes use the same generic reader and writer as
// the others.
constexpr ExprMshFieldDesc kNoAttributesDesc[] = {kExprMshEnd};

// Described from the node's start.
constexpr ExprMshFieldDesc kRaidFDesc[] = {
    Within(EXPRMSH_FIELD(XeraRaidFAttributes, flexCompState), kRaidFRecord),
    Within(EXPRMSH_FIELD(XeraRaidFAttributes, flexCompStateTS), kRaidFRecord),
    Within(EXPRMSH_FIELD(XeraRaidFAttributes, staleLsn), kRaidFRecord),
    Within(EXPRMSH_FIELD(XeraRaidFAttributes, staleCsn), kRaidFRecord),
    NodeField(kUuid, offsetof(XeraZobConfigNode, uuid), "flexCompUuid"),
    kExprMshEnd,
};

// Pairs each member with its flag by pasting `Present` onto the name, so an attribute added here
// needs a field of that name in the policy.
#define COMPONENT_ATTRIBUTE(member) EXPRMSH_ATTRIBUTE(XeraComponentPolicy, member, member##Present)

constexpr ExprMshFieldDesc kComponentPolicyDesc[] = {
    COMPONENT_ATTRIBUTE(readOPS),
    COMPONENT_ATTRIBUTE(writeOPS),
    COMPONENT_ATTRIBUTE(permissibleReadLatency),
    COMPONENT_ATTRIBUTE(permissibleWriteLatency),
    COMPONENT_ATTRIBUTE(readCacheReservation),
    COMPONENT_ATTRIBUTE(readCacheHitRate),
    COMPONENT_ATTRIBUTE(readThroughput),
    COMPONENT_ATTRIBUTE(writeThroughput),
    COMPONENT_ATTRIBUTE(capacity),
    COMPONENT_ATTRIBUTE(addressSpace),
    COMPONENT_ATTRIBUTE(delayedReservation),
    COMPONENT_ATTRIBUTE(componentState),
    COMPONENT_ATTRIBUTE(componentStateTS),
    COMPONENT_ATTRIBUTE(staleLsn),
    COMPONENT_ATTRIBUTE(staleCsn),
    COMPONENT_ATTRIBUTE(bytesToSync),
    COMPONENT_ATTRIBUTE(recoveryETA),
    COMPONENT_ATTRIBUTE(transient),
    COMPONENT_ATTRIBUTE(isWitness),
    COMPONENT_ATTRIBUTE(ownerId),
    COMPONENT_ATTRIBUTE(faultDomainId),
    COMPONENT_ATTRIBUTE(membershipState),
    COMPONENT_ATTRIBUTE(flags),
    COMPONENT_ATTRIBUTE(nVotes),
    COMPONENT_ATTRIBUTE(lastScrubbedOffset),
    COMPONENT_ATTRIBUTE(fullyProvisioned),
    COMPONENT_ATTRIBUTE(isFastCCPEnabled),
    COMPONENT_ATTRIBUTE(subFaultDomainId),
    COMPONENT_ATTRIBUTE(objClass),
    COMPONENT_ATTRIBUTE(rLsn),
    kExprMshEnd,
};
// Thirty attributes and the end marker; adding or dropping an entry stops the build until this
// number is changed too.
static_assert(std::size(kComponentPolicyDesc) == 30 + 1);

#undef COMPONENT_ATTRIBUTE

// Must be greater than the highest type number, as the table is indexed by it; 16 rows take the
// numbers 0 to 15.
constexpr size_t kTypeCount = 16;

// Only the reader can be replaced; the writer is the generic one for every type built here.
constexpr XeraZobNodeTypeInfo Interior(const char* name, XeraZobNodeType type, size_t recordOffset,
                                       const ExprMshFieldDesc* attributes,
                                       XeraZobUmshNodeFn unmarshal = XeraZob_UmshGenericNode) {
  return {name, type, unmarshal, XeraZob_MshGenericNode, recordOffset, attributes};
}

// Component and Witness rows differ in name and type alone, so a change to the policy descriptor
// affects both.
constexpr XeraZobNodeTypeInfo Leaf(const char* name, XeraZobNodeType type) {
  return {name,
          type,
          XeraZob_UmshComponentNode,
          XeraZob_MshComponentNode,
          kComponentPolicyRecord,
          kComponentPolicyDesc};
}

constexpr std::array<XeraZobNodeTypeInfo, kTypeCount> MakeTable() {
  using enum XeraZobNodeType;
  // Value-initialised, so a row that is not filled in below has a null name.
  std::array<XeraZobNodeTypeInfo, kTypeCount> rows{};
  const XeraZobNodeTypeInfo defined[] = {
      Interior("Configuration", kConfiguration, 0, kConfigurationDesc),
      Interior("RAID_1", kRaid1, kRaid1Record, kRaid1Desc, XeraZob_UmshRaid1Node),
      Interior("RAID_0", kRaid0, kStripeRecord, kStripeDesc),
      Interior("Concatenation", kConcatenation, offsetof(XeraZobConfigNode, attributeArea),
               kNoAttributesDesc),
      Leaf("Component", kComponent),
      Leaf("Witness", kWitness),
      Interior("RAID_5", kRaid5, kStripeRecord, kStripeDesc),
      Interior("RAID_6", kRaid6, kStripeRecord, kStripeDesc),
      Interior("RAID_F", kRaidF, 0, kRaidFDesc),
      // Written under the same name as type 2, so reading it back gives type 2.
      Interior("Configuration", kConfigurationAlias, 0, kConfigurationDesc),
  };
  for (const XeraZobNodeTypeInfo& row : defined) {
    // The type number picks the row, so the order of the list above doesn't matter, but a second
    // entry for the same type would replace the first.
    rows[static_cast<size_t>(row.type)] = row;
  }
  return rows;
}

constexpr std::array<XeraZobNodeTypeInfo, kTypeCount> kNodeTypes = MakeTable();

}  // namespace

// Any number may be passed, including one taken from a damaged node. The row returned is part of
// the constant table and must not be freed.
const XeraZobNodeTypeInfo* XeraZob_NodeTypeInfo(uint32_t type) {
  if (type >= kNodeTypes.size() || kNodeTypes[type].name == nullptr) {
    return nullptr;
  }
  return &kNodeTypes[type];
}

const XeraZobNodeTypeInfo* XeraZob_FindNodeType(std::string_view name) {
  for (const XeraZobNodeTypeInfo& row : kNodeTypes) {
    // Unfilled rows have to be skipped first, since comparing a string view with a null pointer is
    // undefined.
    if (row.name != nullptr && name == row.name) {
      return &row;
    }
  }
  return nullptr;
}

const char* XeraConfig_NodeTypeName(XeraZobNodeType type) {
  const XeraZobNodeTypeInfo* row = XeraZob_NodeTypeInfo(static_cast<uint32_t>(type));
  // Null for a number that has no row, so a caller must check before printing the name.
  return row != nullptr ? row->name : nullptr;
}
