/*
 * Holds the full and the reduced table and answers lookups in whichever is active. One
 * process-wide flag picks the table; searches by kind go through it, and the rows of an object
 * type are found by listing that type's kinds and searching for each. The tables are constant and
 * have static storage, so row pointers and spans stay valid after the flag changes, though they
 * still refer to the table they came from. The mapping from entry type to object type does not
 * depend on the flag.
 */
#include "subscription_rows.h"

#include <atomic>

#include "entry_handlers.h"

namespace {

using enum TESSREntryType;
using Kind = PxdbRowKind;

constexpr uint8_t Type(TESSREntryType type) { return static_cast<uint8_t>(type); }

// clang-format off
constexpr PxdbSubscriptionRow kFullRows[] = {
  // kind                      entry type                   all poll hlth dflt stale extra update / remove                                                    object
  {Kind::kHealth,              Type(HEALTH_STATUS),         1, 0, 0, 1, 0, 0,    PxdbHandle_Health,           PxdbHandle_HealthRemoved,           PxdbObjectUnknown},
  {Kind::kNode,                Type(NODE),                  1, 0, 0, 1, 1, 1000, PxdbHandle_Node,             nullptr,                            PxdbObjectNode},
  {Kind::kDisk,                Type(DISK),                  1, 0, 1, 1, 1, 2000, PxdbHandle_Disk,             PxdbHandle_DiskRemoved,             PxdbObjectDisk},
  {Kind::kDiskUsage,           Type(DISK_USAGE),            1, 1, 0, 1, 0, 0,    PxdbHandle_Disk,             nullptr,                            PxdbObjectDisk},
  {Kind::kDiskStatus,          Type(DISK_STATUS),           1, 1, 0, 1, 0, 0,    PxdbHandle_Disk,             nullptr,                            PxdbObjectDisk},
  {Kind::kDiskIncoming,        Type(DISK_INCOMING),         1, 1, 0, 1, 0, 0,    PxdbHandle_Disk,             nullptr,                            PxdbObjectDisk},
  {Kind::kDiskOutgoing,        Type(DISK_OUTGOING),         1, 1, 0, 1, 0, 0,    PxdbHandle_Disk,             nullptr,                            PxdbObjectDisk},
  {Kind::kComponent,           Type(KRIL_OBJECT),           0, 0, 0, 0, 0, 0,    PxdbHandle_Component,        nullptr,                            PxdbObjectComponent},
  {Kind::kComposite,           Type(ZOB_OBJECT),            0, 0, 0, 1, 1, 4000, PxdbHandle_Composite,        nullptr,                            PxdbObjectComposite},
  {Kind::kPolicy,              Type(POLICY),                0, 0, 0, 1, 0, 4000, PxdbHandle_Policy,           PxdbHandle_PolicyRemoved,           PxdbObjectComposite},
  {Kind::kConfigStatus,        Type(CONFIG_STATUS),         0, 0, 0, 1, 0, 4000, PxdbHandle_PolicyState,      PxdbHandle_PolicyStateRemoved,      PxdbObjectComposite},
  {Kind::kNodeDecomState,      Type(NODE_DECOM_STATE),      1, 0, 0, 1, 1, 0,    PxdbHandle_NodeDecomState,   PxdbHandle_NodeDecomStateRemoved,   PxdbObjectNode},
  {Kind::kNodeUsage,           Type(NODE_USAGE),            1, 0, 0, 1, 0, 1000, PxdbHandle_NodeUsage,        nullptr,                            PxdbObjectNode},
  {Kind::kNodeFaultDomain,     Type(NODE_FAULT_DOMAIN),     1, 0, 0, 1, 0, 0,    PxdbHandle_FaultDomain,      PxdbHandle_FaultDomainRemoved,      PxdbObjectNode},
  {Kind::kDiskDecomState,      Type(DISK_DECOM_STATE),      1, 0, 0, 1, 1, 0,    PxdbHandle_DiskDecomState,   PxdbHandle_DiskDecomStateRemoved,   PxdbObjectDisk},
  {Kind::kEnd,                 0,                           0, 0, 0, 0, 0, 0,    nullptr,                     nullptr,                            PxdbObjectUnknown},
};

// For a host that only places components: no nodes, composites or secondary disk entries.
constexpr PxdbSubscriptionRow kReducedRows[] = {
  {Kind::kHealth,              Type(HEALTH_STATUS),         1, 0, 0, 1, 0, 0,    PxdbHandle_Health,           PxdbHandle_HealthRemoved,           PxdbObjectUnknown},
  {Kind::kDisk,                Type(DISK),                  1, 0, 1, 1, 1, 2000, PxdbHandle_Disk,             nullptr,                            PxdbObjectDisk},
  {Kind::kComponent,           Type(KRIL_OBJECT),           1, 0, 0, 1, 0, 4000, PxdbHandle_Component,        nullptr,                            PxdbObjectComponent},
  {Kind::kDiscardedComponents, Type(DISCARDED_COMPONENTS),  1, 0, 0, 1, 0, 4000, PxdbHandle_DiscardedComponents, nullptr,                         PxdbDiscardedComp},
  {Kind::kEnd,                 0,                           0, 0, 0, 0, 0, 0,    nullptr,                     nullptr,                            PxdbObjectUnknown},
};
// clang-format on

// The rows that build each object type, by kind.
constexpr Kind kComponentKinds[] = {Kind::kComponent};
// The rows are handed out in the order listed here, the one whose entry creates the object first.
// An explicit composite subscription therefore makes three records.
constexpr Kind kCompositeKinds[] = {Kind::kComposite, Kind::kPolicy, Kind::kConfigStatus};
// Five kinds, which fills kPxdbMaxRowsPerObject; a sixth would overrun arrays of that size unless
// the constant grows too. DISK_USAGE and DISK_STATUS have rows in the full table but are not among
// the kinds that build a disk.
constexpr Kind kDiskKinds[] = {Kind::kDisk, Kind::kHealth, Kind::kDiskIncoming, Kind::kDiskDecomState,
                               Kind::kDiskOutgoing};
constexpr Kind kNodeKinds[] = {Kind::kNode, Kind::kHealth, Kind::kNodeDecomState, Kind::kNodeUsage,
                               Kind::kNodeFaultDomain};

// Types without a list, such as PxdbDiscardedComp, give an empty span, which
// PxdbRows_ForObjectType reports as success with no rows.
std::span<const Kind> KindsOf(PxdbObjectType type) {
  switch (type) {
    case PxdbObjectComponent:
      return kComponentKinds;
    case PxdbObjectComposite:
      return kCompositeKinds;
    case PxdbObjectDisk:
      return kDiskKinds;
    case PxdbObjectNode:
      return kNodeKinds;
    default:
      return {};
  }
}

// Cuts the last row without looking at it, and needs at least one row: 16 rows become 15, and 5
// become 4.
constexpr std::span<const PxdbSubscriptionRow> WithoutEnd(std::span<const PxdbSubscriptionRow> rows) {
  return rows.first(rows.size() - 1);
}

// These tie the row counts to the end markers that WithoutEnd removes. When a row is added, the
// count and the index change here as well; a table without its marker would silently lose its last
// real row.
static_assert(std::size(kFullRows) == 16 && kFullRows[15].entryType == 0);
static_assert(std::size(kReducedRows) == 5 && kReducedRows[4].entryType == 0);

std::atomic<bool> reducedActive{false};

}  // namespace

std::span<const PxdbSubscriptionRow> PxdbRows_Full() { return WithoutEnd(kFullRows); }

std::span<const PxdbSubscriptionRow> PxdbRows_Reduced() { return WithoutEnd(kReducedRows); }

std::span<const PxdbSubscriptionRow> PxdbRows_Active() {
  return reducedActive.load(std::memory_order_acquire) ? PxdbRows_Reduced() : PxdbRows_Full();
}

// Takes effect for every handle in the process at its next lookup. Subscription records hold a
// copy of their row, so existing ones keep the settings they were created with.
void PxdbRows_SelectReduced(bool reduced) { reducedActive.store(reduced, std::memory_order_release); }

// The kind's number is not an index into the table: kDiskOutgoing is 15 but stands at index 6 of
// the full table, so the rows are searched one by one.
const PxdbSubscriptionRow* PxdbRows_Find(PxdbRowKind kind) {
  for (const PxdbSubscriptionRow& row : PxdbRows_Active()) {
    if (row.kind == kind) {
      return &row;
    }
  }
  return nullptr;
}

bool PxdbRows_ForObjectType(PxdbObjectType type, const PxdbSubscriptionRow** rows, uint32_t* count) {
  *count = 0;
  for (const Kind kind : KindsOf(type)) {
    const PxdbSubscriptionRow* row = PxdbRows_Find(kind);
    // A partial set is reported as none. For a disk in the reduced table, kDisk and kHealth are
    // found and stored, then kDiskIncoming is missing: the count goes back from 2 to 0, and the
    // pointers already written to `rows` must not be used.
    if (row == nullptr) {
      *count = 0;
      return false;
    }
    rows[(*count)++] = row;
  }
  return true;
}

// Bits outside the type mask are ignored. HEALTH_STATUS or POLICY, for example, give
// PxdbObjectUnknown, because such entries need an object that is already cached.
PxdbObjectType PxdbRows_PrimaryObjectType(uint8_t entryType) {
  switch (static_cast<TESSREntryType>(entryType & kTessrEntryTypeMask)) {
    case NODE:
      return PxdbObjectNode;
    case DISK:
      return PxdbObjectDisk;
    case KRIL_OBJECT:
      return PxdbObjectComponent;
    case ZOB_OBJECT:
      return PxdbObjectComposite;
    case DISCARDED_COMPONENTS:
      return PxdbDiscardedComp;
    default:
      return PxdbObjectUnknown;
  }
}
