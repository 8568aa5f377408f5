// The entry handlers, case by case on working copies; the handlers of new objects, which read further
// entries; and the reads that go to the directory on demand.

#include <functional>
#include <vector>

#include "entry_handlers.h"
#include "follow_fixture.h"
#include "records/payload_catalogue.h"
#include "records_fixture.h"
#include "subscription.h"
#include "xera_entry_payload_desc.h"
#include "xera_policy_desc.h"

namespace FollowTesting {
namespace {

using enum TESSREntryType;
using PxdbTesting::ObjectPtr;
using SimCluster::Component;
using SimCluster::Raid1;

// A whole entry (header, then value) in 8-aligned memory, or a header alone for removals.
class Entry {
 public:
  Entry(TESSREntryType type, const XeraUuid& uuid, const XeraUuid& owner, uint64_t revision,
        const std::vector<uint8_t>& value = {})
      : words_((sizeof(TESSREntryHeader) + value.size() + 7) / 8) {
    TESSREntryHeader* header = Header();
    header->uuid = uuid;
    header->owner = owner;
    header->revision = revision;
    header->type = static_cast<uint8_t>(type);
    header->flags = kTessrEntryHealthy;
    header->valueLength = static_cast<uint32_t>(value.size());
    std::copy(value.begin(), value.end(), reinterpret_cast<uint8_t*>(header + 1));
  }

  TESSREntryHeader* Header() { return reinterpret_cast<TESSREntryHeader*>(words_.data()); }

 private:
  std::vector<uint64_t> words_;
};

std::vector<uint8_t> Value(TESSREntryType type, const void* record) {
  for (const XeraPayloadRecord& kind : XeraPayload_Records()) {
    if (kind.entryType == type) {
      RecordsTesting::Aligned bytes;
      EXPECT_EQ(RecordsTesting::Write(kind, record, &bytes), NUK_OK);
      const auto* data = static_cast<const uint8_t*>(bytes.data());
      return {data, data + bytes.size()};
    }
  }
  ADD_FAILURE() << "no record for entry type " << static_cast<int>(type);
  return {};
}

XeraConfigTreePtr Tree(const XeraUuid& uuid, uint64_t CSN, uint64_t SCSN, uint64_t size,
                       uint32_t membership = 0) {
  SimCluster::ObjectSpec spec{.uuid = uuid, .CSN = CSN, .SCSN = SCSN};
  spec.layout = Raid1({Component(Testing::Uuid(100), size), Component(Testing::Uuid(101), size)});
  spec.layout.children[0].uuid = Testing::Uuid(200);
  spec.layout.children[1].uuid = Testing::Uuid(201);
  spec.layout.children[1].membershipState = membership;
  return SimCluster::BuildTree(spec);
}

std::vector<uint8_t> TreeValue(const XeraZobConfigNode* root) {
  uint32_t length = 0;
  EXPECT_EQ(XERAZOB_MshSingleConfiguration(root, &length, nullptr), NUK_BUF_TOO_SMALL);
  std::vector<uint8_t> bytes(length);
  EXPECT_EQ(XERAZOB_MshSingleConfiguration(root, &length, bytes.data()), NUK_OK);
  return bytes;
}

XeraConfigUuidList UuidList(std::vector<XeraUuid> uuids) {
  auto* array = static_cast<XeraUuid*>(std::calloc(uuids.size(), sizeof(XeraUuid)));
  std::copy(uuids.begin(), uuids.end(), array);
  const auto count = static_cast<uint32_t>(uuids.size());
  return {array, count, count};
}

const XeraUuid kObject = Testing::Uuid(1);
const XeraUuid kOwner = Testing::Uuid(2);

struct HandlerCase {
  const char* name;
  PxdbObjectType type;
  std::function<void(PxdbHandle*, PxdbObject*)> prepare;
  std::function<Entry()> entry;
  PxdbEntryHandler handler;
  NUK_ReturnStatus status;
  uint8_t changed;
  std::function<void(PxdbHandle*, const PxdbObject*)> check;
};

auto Nothing() {
  return [](PxdbHandle*, PxdbObject*) {};
}
auto NoCheck() {
  return [](PxdbHandle*, const PxdbObject*) {};
}
Entry Removal(TESSREntryType type) { return Entry(type, kObject, kOwner, 1); }

Entry HealthEntry(uint32_t flags) {
  const TessrHealthStatusEntry health{flags, 11, 12};
  return Entry(HEALTH_STATUS, kObject, kOwner, 5, Value(HEALTH_STATUS, &health));
}

Entry UsageEntry(uint64_t revision, uint64_t reserved) {
  TessrDiskUsage usage{};
  usage.capacityReserved = reserved;
  return Entry(DISK_USAGE, kObject, kOwner, revision, Value(DISK_USAGE, &usage));
}

Entry NodeEntry(uint32_t major) {
  const TessrNodeEntry node{major, 4, kTessrNodeIsWitness, 1, 0};
  return Entry(NODE, kObject, kOwner, 3, Value(NODE, &node));
}

Entry DiscardedEntry(std::vector<XeraUuid> components, std::vector<XeraUuid> disks) {
  TessrDiscardedComponentsEntry record{77, UuidList(components), UuidList(disks)};
  Entry entry(DISCARDED_COMPONENTS, kObject, kOwner, 4, Value(DISCARDED_COMPONENTS, &record));
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrDiscardedComponentsEntryDesc, &record);
  return entry;
}

auto KeepDiscarded(std::vector<XeraUuid> components, std::vector<XeraUuid> disks) {
  return [=](PxdbHandle*, PxdbObject* object) {
    object->info.discarded = {1, UuidList(components), UuidList(disks)};
  };
}

Entry CompositeEntry(uint64_t CSN, uint64_t SCSN, uint64_t size) {
  return Entry(ZOB_OBJECT, kObject, kOwner, 9, TreeValue(Tree(kObject, CSN, SCSN, size).get()));
}

auto KeepTree(uint64_t CSN, uint64_t SCSN, uint64_t size, uint64_t pendingCsn, uint32_t backoff) {
  return [=](PxdbHandle*, PxdbObject* object) {
    PxdbCompositeInfo& info = *object->info.composite;
    info.config = Tree(kObject, CSN, SCSN, size).release();
    info.pendingCsn = pendingCsn;
    info.backoff = backoff;
  };
}

auto Backoff(uint32_t backoff, uint64_t pendingCsn) {
  return [=](PxdbHandle*, const PxdbObject* object) {
    EXPECT_EQ(object->info.composite->backoff, backoff);
    EXPECT_EQ(object->info.composite->pendingCsn, pendingCsn);
  };
}

const XeraUuid kA = Testing::Uuid(10), kB = Testing::Uuid(11), kC = Testing::Uuid(12);

const std::vector<HandlerCase>& Cases() {
  static const std::vector<HandlerCase> cases = {
      {"health: new flags are a change", PxdbObjectDisk, Nothing(), [] { return HealthEntry(4); },
       PxdbHandle_Health, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) {
         EXPECT_EQ(o->health.healthFlags, 4u);
         EXPECT_EQ(o->health.healthReason, 12u);
       }},
      {"health: the same flags are none", PxdbObjectNode, Nothing(), [] { return HealthEntry(0); },
       PxdbHandle_Health, NUK_OK, 0, NoCheck()},
      {"health removed: no entry", PxdbObjectComposite, Nothing(), [] { return Removal(HEALTH_STATUS); },
       PxdbHandle_HealthRemoved, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) { EXPECT_EQ(o->health.healthFlags, kPxdbHealthNoEntry); }},
      {"disk: an equal revision changes nothing", PxdbObjectDisk,
       [](PxdbHandle*, PxdbObject* o) { o->info.disk->uRev = 7; }, [] { return UsageEntry(7, 99); },
       PxdbHandle_Disk, NUK_OK, 0,
       [](PxdbHandle*, const PxdbObject* o) { EXPECT_EQ(o->info.disk->usage.capacityReserved, 0u); }},
      {"disk: a new revision is read", PxdbObjectDisk,
       [](PxdbHandle*, PxdbObject* o) { o->info.disk->uRev = 7; }, [] { return UsageEntry(8, 99); },
       PxdbHandle_Disk, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) {
         EXPECT_EQ(o->info.disk->usage.capacityReserved, 99u);
         EXPECT_EQ(o->info.disk->uRev, 8u);
       }},
      {"disk: an entry of another type is refused", PxdbObjectDisk, Nothing(), [] { return NodeEntry(1); },
       PxdbHandle_Disk, NUK_FAILURE, 0, NoCheck()},
      {"disk removed: a deduplicating cache disk leaves its group", PxdbObjectDisk,
       [](PxdbHandle* h, PxdbObject* o) {
         o->info.disk->entry.isSsd = 1;
         o->info.disk->entry.dedupScope = static_cast<uint32_t>(TessrDedupScope::kDiskGroup);
         Pxdb_IncrementDedupDgCount(h);
       },
       [] { return Removal(DISK); }, PxdbHandle_DiskRemoved, NUK_OK, 0,
       [](PxdbHandle* h, const PxdbObject*) { EXPECT_FALSE(Pxdb_IsDedupEnabled(h)); }},
      {"node: the same entry is no change", PxdbObjectNode,
       [](PxdbHandle*, PxdbObject* o) {
         o->info.node.entry = {1, 4, kTessrNodeIsWitness, 1, 0};
       },
       [] { return NodeEntry(1); }, PxdbHandle_Node, NUK_OK, 0, NoCheck()},
      {"node: a new version is a change", PxdbObjectNode,
       [](PxdbHandle*, PxdbObject* o) {
         o->info.node.entry = {1, 4, kTessrNodeIsWitness, 1, 0};
       },
       [] { return NodeEntry(2); }, PxdbHandle_Node, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) { EXPECT_EQ(o->info.node.entry.majorVersionNum, 2u); }},
      {"node: an empty value clears only the versions", PxdbObjectNode,
       [](PxdbHandle*, PxdbObject* o) {
         o->info.node.entry = {3, 4, kTessrNodeIsWitness, 1, 0};
       },
       [] { return Entry(NODE, kObject, kOwner, 3); }, PxdbHandle_Node, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) {
         EXPECT_EQ(o->info.node.entry.majorVersionNum, 0u);
         EXPECT_EQ(o->info.node.entry.flags, kTessrNodeIsWitness);
       }},
      {"node decommissioning removed: none, remembering the last", PxdbObjectNode,
       [](PxdbHandle*, PxdbObject* o) {
         o->info.node.decomState.decomState = 3;
         o->info.node.decomState.updateNum = 9;
       },
       [] { return Removal(NODE_DECOM_STATE); }, PxdbHandle_NodeDecomStateRemoved, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) {
         EXPECT_EQ(o->info.node.prevDecomState, 3u);
         EXPECT_EQ(o->info.node.lastDecomUpdateNum, 9u);
         EXPECT_EQ(o->info.node.decomState.decomState, kPxdbNoDecomState);
       }},
      {"disk decommissioning removed: state 0", PxdbObjectDisk,
       [](PxdbHandle*, PxdbObject* o) { o->info.disk->decomState.decomState = 2; },
       [] { return Removal(DISK_DECOM_STATE); }, PxdbHandle_DiskDecomStateRemoved, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) {
         EXPECT_EQ(o->info.disk->prevDecomState, 2u);
         EXPECT_EQ(o->info.disk->decomState.decomState, 0u);
       }},
      {"fault domain removed: none", PxdbObjectNode,
       [](PxdbHandle*, PxdbObject* o) { o->info.node.faultDomain.faultDomainId = kA; },
       [] { return Removal(NODE_FAULT_DOMAIN); }, PxdbHandle_FaultDomainRemoved, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) {
         EXPECT_TRUE(o->info.node.faultDomain.faultDomainId.IsNull());
       }},
      {"policy: read, no longer missing", PxdbObjectComposite,
       [](PxdbHandle*, PxdbObject* o) { o->info.composite->inCom = 3; },
       [] {
         XeraConfigurationPolicy policy{};
         policy.hostFailuresToTolerate = 2;
         policy.hostFailuresToTolerateFlags = kXeraPolicyPresent;
         return Entry(POLICY, kObject, kOwner, 2, Value(POLICY, &policy));
       },
       PxdbHandle_Policy, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) {
         EXPECT_EQ(o->info.composite->policy.hostFailuresToTolerate, 2u);
         EXPECT_EQ(o->info.composite->inCom, kPxdbIncompleteNoConfigStatus);
       }},
      {"policy removed: freed and missing", PxdbObjectComposite,
       [](PxdbHandle*, PxdbObject* o) {
         o->info.composite->policy.affinity = UuidList({kA, kB});
         o->info.composite->policy.hostFailuresToTolerate = 1;
       },
       [] { return Removal(POLICY); }, PxdbHandle_PolicyRemoved, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) {
         EXPECT_EQ(o->info.composite->policy.affinity.uuids, nullptr);
         EXPECT_EQ(o->info.composite->policy.hostFailuresToTolerate, 0u);
         EXPECT_EQ(o->info.composite->inCom, kPxdbIncompleteNoPolicy);
       }},
      {"policy state: the last one is kept as the previous", PxdbObjectComposite,
       [](PxdbHandle*, PxdbObject* o) {
         o->info.composite->policyState.CSN = 3;
         o->info.composite->inCom = kPxdbIncompleteNoConfigStatus;
       },
       [] {
         XeraConfigurationPolicyState state{
             .state = kXeraObjectAccessible, .statePresent = 1, .CSN = 4, .CSNPresent = 1};
         return Entry(CONFIG_STATUS, kObject, kOwner, 2, Value(CONFIG_STATUS, &state));
       },
       PxdbHandle_PolicyState, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) {
         EXPECT_EQ(o->info.composite->prevPolicyState.CSN, 3u);
         EXPECT_EQ(o->info.composite->policyState.CSN, 4u);
         EXPECT_EQ(o->info.composite->inCom, 0u);
       }},
      {"policy state removed: zero and missing", PxdbObjectComposite,
       [](PxdbHandle*, PxdbObject* o) { o->info.composite->policyState.state = kXeraObjectAccessible; },
       [] { return Removal(CONFIG_STATUS); }, PxdbHandle_PolicyStateRemoved, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) {
         EXPECT_EQ(o->info.composite->prevPolicyState.state, kXeraObjectAccessible);
         EXPECT_EQ(o->info.composite->policyState.state, 0u);
         EXPECT_EQ(o->info.composite->inCom, kPxdbIncompleteNoConfigStatus);
       }},
      {"discarded components: the same UUIDs in order are no change", PxdbDiscardedComp,
       KeepDiscarded({kA, kB}, {kC, kC}),
       [] {
         return DiscardedEntry({kA, kB}, {kC, kC});
       },
       PxdbHandle_DiscardedComponents, NUK_OK, 0,
       [](PxdbHandle*, const PxdbObject* o) { EXPECT_EQ(o->info.discarded.timestampSec, 77u); }},
      {"discarded components: another order is a change", PxdbDiscardedComp,
       KeepDiscarded({kA, kB}, {kC, kC}),
       [] {
         return DiscardedEntry({kB, kA}, {kC, kC});
       },
       PxdbHandle_DiscardedComponents, NUK_OK, 1, NoCheck()},
      {"component: read", PxdbObjectComponent, Nothing(),
       [] {
         const TessrKRILObjectEntry component{kA, kB, 5, 6, 7};
         return Entry(KRIL_OBJECT, kObject, kOwner, 2, Value(KRIL_OBJECT, &component));
       },
       PxdbHandle_Component, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) {
         EXPECT_EQ(o->info.component.compositeUuid, kB);
         EXPECT_EQ(o->info.component.capacityUsed, 5u);
       }},
      {"composite: only the sequence numbers moved, so the backoff doubles", PxdbObjectComposite,
       KeepTree(5, 5, 100, 5, 5), [] { return CompositeEntry(6, 6, 100); }, PxdbHandle_Composite, NUK_OK, 1,
       Backoff(10, 0)},
      {"composite: the backoff stops at its bound", PxdbObjectComposite, KeepTree(5, 5, 100, 5, 3000),
       [] { return CompositeEntry(6, 7, 100); }, PxdbHandle_Composite, NUK_OK, 1, Backoff(3600, 0)},
      {"composite: the backoff starts at its floor", PxdbObjectComposite, KeepTree(5, 5, 100, 5, 0),
       [] { return CompositeEntry(6, 6, 100); }, PxdbHandle_Composite, NUK_OK, 1, Backoff(10, 0)},
      {"composite: a real change ends the backoff", PxdbObjectComposite, KeepTree(5, 5, 100, 5, 40),
       [] { return CompositeEntry(6, 6, 200); }, PxdbHandle_Composite, NUK_OK, 1, Backoff(0, 0)},
      {"composite: without a pending CSN the backoff stays", PxdbObjectComposite, KeepTree(5, 5, 100, 0, 40),
       [] { return CompositeEntry(6, 6, 100); }, PxdbHandle_Composite, NUK_OK, 1, Backoff(40, 0)},
      {"composite: a pending CSN that arrived stays", PxdbObjectComposite, KeepTree(5, 5, 100, 6, 40),
       [] { return CompositeEntry(6, 6, 100); }, PxdbHandle_Composite, NUK_OK, 1, Backoff(40, 6)},
      {"composite: members are counted", PxdbObjectComposite, KeepTree(5, 5, 100, 0, 0),
       [] { return Entry(ZOB_OBJECT, kObject, kOwner, 9, TreeValue(Tree(kObject, 6, 6, 100, 2).get())); },
       PxdbHandle_Composite, NUK_OK, 1,
       [](PxdbHandle*, const PxdbObject* o) {
         EXPECT_EQ(o->info.composite->memberCount, 1u);
         EXPECT_EQ(o->info.composite->config->configuration.CSN, 6u);
       }},
      {"composite: a tree that cannot be read fails", PxdbObjectComposite, KeepTree(5, 5, 100, 0, 0),
       [] {
         return Entry(ZOB_OBJECT, kObject, kOwner, 9, {1, 2, 3});
       },
       PxdbHandle_Composite, NUK_BAD_PARAM, 0,
       [](PxdbHandle*, const PxdbObject* o) { EXPECT_EQ(o->info.composite->config, nullptr); }},
      {"an object of another type is refused", PxdbObjectDisk, Nothing(), [] { return Removal(POLICY); },
       PxdbHandle_PolicyRemoved, NUK_BAD_PARAM, 0, NoCheck()},
  };
  return cases;
}

class HandlerTest : public FollowTest {};

TEST_F(HandlerTest, EachCaseOnAWorkingCopy) {
  for (const HandlerCase& testCase : Cases()) {
    SCOPED_TRACE(testCase.name);
    PxdbTesting::StorePtr store = PxdbTesting::NewStore();
    PxdbObject* allocated = nullptr;
    ASSERT_EQ(Pxdb_AllocPxdbObject(testCase.type, &allocated), NUK_OK);
    const ObjectPtr object(allocated);
    object->header.uuid = kObject;
    object->header.owner = kOwner;
    testCase.prepare(store.get(), object.get());
    Entry entry = testCase.entry();
    uint8_t changed = 0;
    EXPECT_EQ(testCase.handler(store.get(), entry.Header(), object.get(), &changed, 0), testCase.status);
    EXPECT_EQ(changed, testCase.changed);
    testCase.check(store.get(), object.get());
  }
}

TEST_F(HandlerTest, AConfigurationStateOfZeroIsLogged) {
  PxdbObject* allocated = nullptr;
  ASSERT_EQ(Pxdb_AllocPxdbObject(PxdbObjectComposite, &allocated), NUK_OK);
  const ObjectPtr object(allocated);
  const XeraConfigurationPolicyState state{.statePresent = 1};
  Entry entry(CONFIG_STATUS, kObject, kOwner, 2, Value(CONFIG_STATUS, &state));
  uint8_t changed = 0;
  EXPECT_EQ(PxdbHandle_PolicyState(nullptr, entry.Header(), object.get(), &changed, 0), NUK_OK);
  EXPECT_TRUE(log_.Contains("Found configState 0 after u:" + kObject.ToString() + ":t:23:o:"));
}

// New objects read the entries that complete them from the directory.

TEST_F(HandlerTest, ANewNodeOfVersionZeroIsItsOwnFaultDomain) {
  const XeraUuid node = cluster_.AddNode({.faultDomain = Testing::Uuid(77), .decomState = 1});
  PxdbObject* allocated = nullptr;
  ASSERT_EQ(Pxdb_AllocPxdbObject(PxdbObjectNode, &allocated), NUK_OK);
  const ObjectPtr object(allocated);
  object->header.uuid = Testing::Uuid(5);
  object->header.owner = node;
  const TessrNodeEntry versionZero{};
  Entry entry(NODE, Testing::Uuid(5), node, 3, Value(NODE, &versionZero));
  uint8_t changed = 0;
  ASSERT_EQ(PxdbHandle_Node(nullptr, entry.Header(), object.get(), &changed, 1), NUK_OK);
  EXPECT_EQ(object->header.uuid, node) << "a node is its own owner";
  EXPECT_EQ(object->info.node.faultDomain.faultDomainId, node) << "its fault domain entry is not read";
  EXPECT_EQ(object->info.node.decomState.decomState, 1u);
  EXPECT_EQ(object->info.node.prevDecomState, kPxdbNoDecomState);
  EXPECT_TRUE(log_.Contains("Self setting " + node.ToString() + "'s fault domain"));
}

TEST_F(HandlerTest, ANewNodeReadsItsDecommissioningUsageAndFaultDomain) {
  const XeraUuid node = cluster_.AddNode({.faultDomain = Testing::Uuid(77),
                                          .faultDomainName = "rack-7",
                                          .usage = {.maxComponents = 10, .componentsReserved = 4},
                                          .decomState = 2});
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  const ObjectPtr object = Retrieve(handle, node);
  ASSERT_NE(object, nullptr);
  const PxdbNodeInfo& info = object->info.node;
  EXPECT_EQ(info.faultDomain.faultDomainId, Testing::Uuid(77));
  ASSERT_NE(info.faultDomain.faultDomainName, nullptr);
  EXPECT_STREQ(info.faultDomain.faultDomainName, "rack-7");
  EXPECT_EQ(info.usage.componentsReserved, 4u);
  EXPECT_EQ(info.decomState.decomState, 2u);
  EXPECT_EQ(info.prevDecomState, kPxdbNoDecomState);
}

TEST_F(HandlerTest, ANewDeduplicatingCacheDiskJoinsItsGroupAndReadsItsDecommissioning) {
  const XeraUuid node = cluster_.AddNode();
  SimCluster::DiskSpec spec = SimCluster::DiskSpec::Cache(node, SimCluster::kTiB, true);
  spec.entry.dedupScope = static_cast<uint32_t>(TessrDedupScope::kDiskGroup);
  spec.decomState = 4;
  const XeraUuid disk = cluster_.AddDisk(std::move(spec));
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  EXPECT_TRUE(Pxdb_IsDedupEnabled(handle));
  const ObjectPtr object = Retrieve(handle, disk);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->info.disk->decomState.decomState, 4u);
  EXPECT_EQ(object->info.disk->formatVersion, spec.entry.formatVersion);
  EXPECT_TRUE(log_.Contains("Added " + disk.ToString() + ", owner " + node.ToString() +
                            " of type PxdbObjectDisk to PRAXDB, v10 health:0 allflash dg"));
  cluster_.RemoveDisk(disk);
  Settle(handle);
  EXPECT_FALSE(Pxdb_IsDedupEnabled(handle));
}

TEST_F(HandlerTest, ANewCompositeWithoutPolicyIsIncomplete) {
  const XeraUuid node = cluster_.AddNode();
  const XeraUuid disk = cluster_.AddDisk(SimCluster::DiskSpec::Capacity(node, SimCluster::kTiB));
  const XeraUuid object =
      cluster_.AddObject({.layout = Raid1({Component(disk, 1 << 20)}), .policyEntry = false});
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  const ObjectPtr composite = Retrieve(handle, object);
  ASSERT_NE(composite, nullptr);
  EXPECT_EQ(composite->info.composite->inCom, kPxdbIncompleteNoPolicy);
  EXPECT_EQ(composite->info.composite->policyState.state, kXeraObjectAccessible);
}

// Reads on demand.

class OnDemandTest : public FollowTest {
 protected:
  OnDemandTest() {
    node_ = cluster_.AddNode();
    SimCluster::DiskSpec spec = SimCluster::DiskSpec::Capacity(node_, SimCluster::kTiB);
    spec.decomState = 0;
    spec.incoming = std::vector<XeraUuid>{};
    spec.outgoingEntry = true;
    complete_ = cluster_.AddDisk(std::move(spec));
    partial_ = cluster_.AddDisk(SimCluster::DiskSpec::Capacity(node_, SimCluster::kTiB));
    object_ =
        cluster_.AddObject({.layout = Raid1({Component(complete_, 1 << 20), Component(partial_, 1 << 20)})});
    handle_ = NewHandle();
  }

  ObjectPtr Build(PxdbObjectType type, const XeraUuid& uuid, NUK_ReturnStatus expected) {
    PxdbObject* object = nullptr;
    EXPECT_EQ(Pxdb_RetrieveNonSubscribedEntry(handle_, type, &uuid, &object), expected);
    return ObjectPtr(object);
  }

  XeraUuid node_, complete_, partial_, object_;
  PxdbHandle* handle_;
};

TEST_F(OnDemandTest, BuildsObjectsThatAreNotCachedWithoutCachingThem) {
  const XeraUuid component = SimCluster::Leaves(cluster_.FindObject(object_)->layout)[0]->uuid;
  const ObjectPtr built = Build(PxdbObjectComponent, component, NUK_OK);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->header.type, PxdbObjectComponent);
  EXPECT_EQ(built->info.component.compositeUuid, object_);
  EXPECT_EQ(built->info.component.diskUuid, complete_);

  const ObjectPtr disk = Build(PxdbObjectDisk, complete_, NUK_OK);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->header.owner, node_);
  EXPECT_NE(disk->info.disk->oRev, kPxdbNoRevision);
  EXPECT_EQ(Build(PxdbObjectDisk, partial_, NUK_NOT_FOUND), nullptr) << "its DISK_INCOMING entry is missing";

  const ObjectPtr composite = Build(PxdbObjectComposite, object_, NUK_OK);
  ASSERT_NE(composite, nullptr);
  EXPECT_EQ(composite->info.composite->inCom, 0u);
  const ObjectPtr time = Build(PxdbTimeReference, object_, NUK_OK);
  ASSERT_NE(time, nullptr) << "a type without rows gives an empty object";
  EXPECT_EQ(Pxdb_CountEntries(handle_), 0u);
}

TEST_F(OnDemandTest, ADeduplicatingCacheDiskBuiltOnDemandJoinsNoGroup) {
  SimCluster::DiskSpec spec = SimCluster::DiskSpec::Cache(node_, SimCluster::kTiB);
  spec.entry.dedupScope = static_cast<uint32_t>(TessrDedupScope::kDiskGroup);
  spec.decomState = 0;
  spec.incoming = std::vector<XeraUuid>{};
  spec.outgoingEntry = true;
  const XeraUuid cache = cluster_.AddDisk(std::move(spec));
  const ObjectPtr disk = Build(PxdbObjectDisk, cache, NUK_OK);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->info.disk->entry.dedupScope, static_cast<uint32_t>(TessrDedupScope::kDiskGroup));
  EXPECT_FALSE(Pxdb_IsDedupEnabled(handle_)) << "the disk is not stored";
  EXPECT_EQ(Pxdb_CountEntries(handle_), 0u);
}

TEST_F(OnDemandTest, ACachedObjectIsCopied) {
  ASSERT_EQ(Pxdb_AddComposite(object_, handle_), NUK_OK);
  cluster_.RemoveObject(object_);
  const ObjectPtr copy = Build(PxdbObjectComposite, object_, NUK_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->header.uuid, object_);
}

TEST_F(OnDemandTest, AddsOneCompositeUnlessCached) {
  ASSERT_EQ(Pxdb_AddComposite(object_, handle_), NUK_OK);
  const ObjectPtr stored = Retrieve(handle_, object_);
  ASSERT_NE(stored, nullptr);
  const PxdbCompositeInfo& info = *stored->info.composite;
  EXPECT_EQ(stored->header.owner, cluster_.Self());
  EXPECT_EQ(info.inCom, 0u);
  EXPECT_EQ(info.policy.hostFailuresToTolerate, 1u);
  EXPECT_EQ(info.policyState.state, kXeraObjectAccessible);
  EXPECT_EQ(TreeValue(info.config), TreeValue(cluster_.Tree(object_).get()));
  EXPECT_EQ(Heard(handle_).Events().size(), 0u) << "no subscriber is told";

  cluster_.RemoveObject(object_);
  EXPECT_EQ(Pxdb_AddComposite(object_, handle_), NUK_OK) << "cached already";
  const XeraUuid missing = cluster_.NewUuid();
  EXPECT_EQ(Pxdb_AddComposite(missing, handle_), NUK_NOT_FOUND);
  EXPECT_TRUE(log_.Contains("Failed to lookup ZOB_OBJECT tableEntry in TESSR: "));
  EXPECT_EQ(Pxdb_CountEntries(handle_), 1u);
}

TEST(CompareConfigurationsTest, IgnoresOnlyTheRootSequenceNumbers) {
  const XeraConfigTreePtr a = Tree(kObject, 1, 1, 100);
  const XeraConfigTreePtr b = Tree(kObject, 8, 9, 100);
  const XeraConfigTreePtr c = Tree(kObject, 8, 9, 200);
  uint8_t differs = 2;
  EXPECT_EQ(Pxdb_CompareConfigurations(a.get(), b.get(), &differs), NUK_OK);
  EXPECT_EQ(differs, 0);
  EXPECT_EQ(a->configuration.CSN, 8u) << "a takes b's sequence numbers";
  EXPECT_EQ(Pxdb_CompareConfigurations(a.get(), c.get(), &differs), NUK_OK);
  EXPECT_EQ(differs, 1);
}

}  // namespace
}  // namespace FollowTesting

namespace FollowTesting {
namespace {

TEST(FollowStopsTest, MissingArgumentsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PxdbTesting::StorePtr store = PxdbTesting::NewStore();
  PxdbObject* object = nullptr;
  const XeraUuid zero{};
  EXPECT_DEATH(Pxdb_TESSRSubscribeDefault(nullptr, 0),
               "Pxdb_TESSRSubscribeDefault: Condition violated: handle != NULL");
  EXPECT_DEATH(Pxdb_RetrieveNonSubscribedEntry(store.get(), PxdbObjectMax, &kObject, &object),
               "Condition violated: type < PxdbObjectMax");
  EXPECT_DEATH(Pxdb_RetrieveNonSubscribedEntry(store.get(), PxdbObjectDisk, &zero, &object),
               "Condition violated: !Xera_UUIDIsNull\\(uuid\\)");
  EXPECT_DEATH(Pxdb_RetrieveNonSubscribedEntry(store.get(), PxdbObjectDisk, &kObject, nullptr),
               "Pxdb_RetrieveNonSubscribedEntry: Condition violated: result != NULL");

  // The directory client delivers no other status than those a record knows.
  PxdbSubscription record{};
  record.handle = store.get();
  record.subState = PxdbSubState::kActive;
  EXPECT_DEATH(
      PxdbSub_Notification(&record, nullptr, 0, NUK_BAD_PARAM),
      "TESSR subscription u:.* returned unexpected error: .*NOT_REACHED lib/xera/praxDB/praxDB_tessr:2425");
}

}  // namespace
}  // namespace FollowTesting
