// What the cluster writes, read back through the directory client.

#include "simcluster/cluster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "records/payload_catalogue.h"
#include "records_fixture.h"
#include "simtessr/test_directory.h"
#include "tessr_lib.h"
#include "testing/support.h"
#include "xera_entry_payload_desc.h"
#include "xera_policy_desc.h"

namespace SimCluster {
namespace {

class ClusterTest : public testing::Test {
 protected:
  ClusterTest() : cluster_(directory_, Testing::Seed()) {
    int32_t device = -1;
    EXPECT_EQ(TESSR_Initialize(1, &device, &handle_), NUK_OK);
  }
  ~ClusterTest() override { TESSR_Deinitialize(handle_); }

  const XeraUuid& Self() const { return directory_.Self(); }
  SimTessr::ControlClient& Control() { return directory_.Control(); }

  // The newest revision's whole entry; null when there is none.
  static TESSREntryHeader* Find(const XeraUuid& owner, TESSREntryType type, const XeraUuid& uuid) {
    TESSRQuery query{};
    query.owner = owner;
    query.uuid = uuid;
    query.type = static_cast<uint8_t>(type);
    query.flags = kTessrQueryAnyRevision;
    TESSREntryHeader* entry = nullptr;
    // A found entry belongs to the caller, who releases it with std::free as Check does.
    return TESSR_FindFullEntryByQuery(&query, 0, &exprDefaultAlloc, &entry) == NUK_OK ? entry : nullptr;
  }

  // Empty when the entry holds `expected` in the record of its type, else what differs.
  static std::string Check(const XeraUuid& owner, TESSREntryType type, const XeraUuid& uuid,
                           const void* expected) {
    TESSREntryHeader* entry = Find(owner, type, uuid);
    if (entry == nullptr) {
      return "no entry";
    }
    const XeraPayloadRecord* kind = nullptr;
    // The type has to be in the catalogue, since the matching record supplies the size and the
    // descriptor for reading and comparing.
    for (const XeraPayloadRecord& record : XeraPayload_Records()) {
      kind = record.entryType == type ? &record : kind;
    }
    // The value lies straight after the header and is valueLength bytes long, hence entry + 1.
    const RecordsTesting::Aligned value(entry + 1, entry->valueLength);
    RecordsTesting::Aligned record(kind->size);
    std::string difference = RecordsTesting::Read(*kind, &exprDefaultAlloc, value, record.data()) == NUK_OK
                                 ? RecordsTesting::Difference(kind->desc, expected, record.data())
                                 : "unreadable";
    // The comparison has to come first, since it reads the record that this call takes apart. The
    // entry itself came from Find and is freed separately.
    ExprMsh_DeallocStructure(&exprDefaultAlloc, kind->desc, record.data());
    std::free(entry);
    return difference;
  }

  // Marshals in two calls: with a null buffer the first reports NUK_BUF_TOO_SMALL and the length
  // needed, and the second fills a buffer of that size. The bytes can be compared directly, unlike
  // trees that are linked by pointers.
  static std::vector<uint8_t> TreeBytes(const XeraZobConfigNode* root) {
    uint32_t length = 0;
    EXPECT_EQ(XERAZOB_MshSingleConfiguration(root, &length, nullptr), NUK_BUF_TOO_SMALL);
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(XERAZOB_MshSingleConfiguration(root, &length, bytes.data()), NUK_OK);
    return bytes;
  }

  // The order of these members matters: cluster_ is built from directory_, so the directory has to
  // be declared first, and it is then destroyed last. The handle is closed in the destructor's
  // body, while the directory still exists.
  SimTessr::TestDirectory directory_;
  uint32_t handle_ = 0;
  Cluster cluster_;
};

TEST_F(ClusterTest, WritesEveryEntryOfNodesDisksAndObjects) {
  cluster_.Populate({.nodes = 3, .faultDomains = 2, .mirroredObjects = 4});
  ASSERT_EQ(cluster_.Nodes().size(), 3u);
  // Three nodes with three disks each, cache and capacity together, by the defaults of Shape.
  ASSERT_EQ(cluster_.Disks().size(), 9u);
  ASSERT_EQ(cluster_.Objects().size(), 4u);

  using enum TESSREntryType;
  for (const NodeSpec& node : cluster_.Nodes()) {
    EXPECT_EQ(Check(node.uuid, NODE, node.uuid, &node.entry), "");
    EXPECT_EQ(Check(node.uuid, NODE_USAGE, node.uuid, &node.usage), "");
    // With two fault domains asked for, Populate gives every node a domain and a name, so the spec
    // can be compared as it is, without the fallback to the node's uuid.
    const TessrNodeFaultDomain domain{node.faultDomain, node.faultDomainName.c_str()};
    EXPECT_EQ(Check(node.uuid, NODE_FAULT_DOMAIN, node.uuid, &domain), "");
    const TessrDecomStateEntry decom{};
    EXPECT_EQ(Check(node.uuid, NODE_DECOM_STATE, node.uuid, &decom), "");
  }
  for (const DiskSpec& disk : cluster_.Disks()) {
    // The name is kept beside the entry in the spec, so the expected record gets its pointer here,
    // on a copy, as in WriteDisk.
    TessrDiskEntry entry = disk.entry;
    std::string devName = disk.devName;
    entry.devName = devName.data();
    EXPECT_EQ(Check(disk.node, DISK, disk.uuid, &entry), "");
    EXPECT_EQ(Check(disk.node, DISK_USAGE, disk.uuid, &disk.usage), "");
    EXPECT_EQ(Check(disk.node, DISK_STATUS, disk.uuid, &disk.status), "");
    const TessrHealthStatusEntry health{kHealthy, 0, 0};
    EXPECT_EQ(Check(disk.node, HEALTH_STATUS, disk.uuid, &health), "");
    // Populate leaves decomState unset, so WriteDisk writes no such entry.
    EXPECT_EQ(Find(disk.node, DISK_DECOM_STATE, disk.uuid), nullptr);
  }
  for (const ObjectSpec& object : cluster_.Objects()) {
    EXPECT_EQ(object.owner, Self());
    EXPECT_EQ(Check(object.owner, POLICY, object.uuid, &*object.policy), "");
    EXPECT_EQ(Check(object.owner, CONFIG_STATUS, object.uuid, &*object.policyState), "");
    TESSREntryHeader* tree = Find(object.owner, ZOB_OBJECT, object.uuid);
    ASSERT_NE(tree, nullptr);
    const std::vector<uint8_t> stored(reinterpret_cast<uint8_t*>(tree + 1),
                                      reinterpret_cast<uint8_t*>(tree + 1) + tree->valueLength);
    std::free(tree);
    EXPECT_EQ(stored, TreeBytes(cluster_.Tree(object.uuid).get()));
    // Two components on disks of different nodes, each with its entry, owned by the disk's node.
    const std::vector<const Layout*> leaves = Leaves(object.layout);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_NE(cluster_.FindDisk(leaves[0]->disk)->node, cluster_.FindDisk(leaves[1]->disk)->node);
    for (const Layout* leaf : leaves) {
      const DiskSpec* disk = cluster_.FindDisk(leaf->disk);
      // Populate names only a disk and a size for each component; FillLeaves derived the owner and
      // the fault domain from the disk.
      EXPECT_EQ(leaf->owner, disk->node);
      EXPECT_FALSE(leaf->faultDomain.IsNull());
      const TessrKRILObjectEntry component{leaf->disk, object.uuid, leaf->size, leaf->size, 0};
      EXPECT_EQ(Check(disk->node, KRIL_OBJECT, leaf->uuid, &component), "");
    }
  }
}

TEST_F(ClusterTest, ChangesAndRemovalsReachTheDirectory) {
  const XeraUuid node = cluster_.AddNode({.healthFlags = kHealthy});
  DiskSpec spec = DiskSpec::Capacity(node, kTiB);
  // Setting the optional parts makes their entries exist as well, so that the entry count of 0 at
  // the end also shows that RemoveDisk dropped them. A decomState of 0 still counts as set.
  spec.decomState = 0;
  spec.incoming = std::vector<XeraUuid>{cluster_.NewUuid()};
  spec.outgoingEntry = true;
  const XeraUuid disk = cluster_.AddDisk(std::move(spec));
  // Both components share the one disk, as AddObject does not ask for separate nodes.
  const XeraUuid object =
      cluster_.AddObject({.layout = Raid0({Component(disk, kGiB), Component(disk, kGiB)})});
  // Copied now, because SetLayout replaces the tree that holds it.
  const XeraUuid oldLeaf = Leaves(cluster_.FindObject(object)->layout)[0]->uuid;

  using enum TESSREntryType;
  TessrDiskUsage usage{};
  usage.capacityReserved = 12345;
  cluster_.SetDiskUsage(disk, usage);
  EXPECT_EQ(Check(node, DISK_USAGE, disk, &usage), "");
  cluster_.SetHealth(disk, 0x4);
  const TessrHealthStatusEntry unhealthy{0x4, 0, 0};
  EXPECT_EQ(Check(node, HEALTH_STATUS, disk, &unhealthy), "");
  cluster_.SetNodeDecomState(node, 3);
  TessrDecomStateEntry decom{};
  decom.decomState = 3;
  EXPECT_EQ(Check(node, NODE_DECOM_STATE, node, &decom), "");

  // The new component comes without a uuid and gets a fresh one, so nothing is written again under
  // the old leaf's uuid.
  cluster_.SetLayout(object, Raid1({Component(disk, kGiB)}), 2, 2);
  EXPECT_EQ(Find(node, KRIL_OBJECT, oldLeaf), nullptr);
  EXPECT_EQ(cluster_.FindObject(object)->policyState->CSN, 2u);

  // The object goes first, because the owner of its component entries is found through the disk.
  // Removing a node does not take its disks along, so the disk has its own call.
  cluster_.RemoveObject(object);
  cluster_.RemoveDisk(disk);
  cluster_.RemoveNode(node);
  EXPECT_EQ(Control().Statistics().entries, 0u);
  EXPECT_TRUE(cluster_.Objects().empty() && cluster_.Disks().empty() && cluster_.Nodes().empty());
  // With its node gone the disk is refused before it is stored or written.
  EXPECT_THROW(cluster_.AddDisk(DiskSpec::Capacity(node, kTiB)), std::invalid_argument);
}

}  // namespace
}  // namespace SimCluster
