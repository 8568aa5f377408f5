// A database that follows a changing directory holds what one filled afresh holds.

#include <algorithm>
#include <cstdio>
#include <random>

#include "follow_fixture.h"
#include "xera_entry_payload_desc.h"

namespace FollowTesting {
namespace {

using SimCluster::Component;
using SimCluster::DiskSpec;
using SimCluster::kGiB;
using SimCluster::kTiB;
using SimCluster::Raid1;

// The list is taken by value, so sorting leaves the caller's own order alone.
std::vector<XeraUuid> Sorted(std::vector<XeraUuid> uuids) {
  std::sort(uuids.begin(), uuids.end());
  return uuids;
}

// Accepts any list whose elements have a uuid, here nodes, disks and objects. The result is sorted
// as FollowTest::Uuids sorts its own, so the two compare directly.
template <typename Specs>
std::vector<XeraUuid> UuidsOf(const Specs& specs) {
  std::vector<XeraUuid> uuids;
  for (const auto& spec : specs) {
    uuids.push_back(spec.uuid);
  }
  return Sorted(uuids);
}

class FollowDirectoryTest : public FollowTest {
 protected:
  // The cluster's nodes, disks and objects are what the store holds.
  void ExpectCluster(PxdbHandle* handle) {
    // Whole lists are compared, so a missing, an extra and a duplicated uuid each fail the test.
    EXPECT_EQ(Uuids(handle, PxdbObjectNode), UuidsOf(cluster_.Nodes()));
    EXPECT_EQ(Uuids(handle, PxdbObjectDisk), UuidsOf(cluster_.Disks()));
    EXPECT_EQ(Uuids(handle, PxdbObjectComposite), UuidsOf(cluster_.Objects()));
  }

  // One random change of the cluster.
  void Change(std::mt19937_64& random) {
    // The size must not be zero, since it is the divisor; cases that draw from the objects check
    // for an empty list first.
    const auto pick = [&random](size_t size) { return static_cast<size_t>(random() % size); };
    const std::vector<SimCluster::NodeSpec>& nodes = cluster_.Nodes();
    const std::vector<SimCluster::DiskSpec>& disks = cluster_.Disks();
    // Draws 0 to 8, so the default case stands for 8 alone and each kind of change is about
    // equally likely.
    switch (random() % 9) {
      case 0:
        cluster_.AddDisk(DiskSpec::Capacity(nodes[pick(nodes.size())].uuid, kTiB));
        break;
      case 1:
        // A disk goes only while there are five or more, so at least four remain and the disk
        // picks of the other cases have something to draw from.
        if (disks.size() > 4) {
          cluster_.RemoveDisk(disks[pick(disks.size())].uuid);
        }
        break;
      case 2:
        AddMirror(random);
        break;
      case 3:
        // Nothing keeps a minimum of objects, so repeated removals can empty the list.
        if (!cluster_.Objects().empty()) {
          cluster_.RemoveObject(cluster_.Objects()[pick(cluster_.Objects().size())].uuid);
        }
        break;
      case 4:
        if (!cluster_.Objects().empty()) {
          const SimCluster::ObjectSpec& object = cluster_.Objects()[pick(cluster_.Objects().size())];
          // Both sequence numbers rise by one with the new layout, for example from 4 and 7 to 5
          // and 8. The two disks are drawn independently, so both components can land on the same
          // one.
          cluster_.SetLayout(object.uuid,
                             Raid1({Component(disks[pick(disks.size())].uuid, kGiB),
                                    Component(disks[pick(disks.size())].uuid, kGiB)}),
                             object.CSN + 1, object.SCSN + 1);
        }
        break;
      case 5: {
        TessrDiskUsage usage{};
        // The amount is arbitrary and not held to the disk's capacity, because only equality
        // between stores is checked.
        usage.capacityReserved = random();
        cluster_.SetDiskUsage(disks[pick(disks.size())].uuid, usage);
        break;
      }
      case 6: {
        TessrDiskStatus status{};
        status.capacityUsed = random();
        cluster_.SetDiskStatus(disks[pick(disks.size())].uuid, status);
        break;
      }
      case 7:
        cluster_.SetHealth(disks[pick(disks.size())].uuid, static_cast<uint32_t>(random() % 3));
        break;
      default:
        cluster_.SetNodeDecomState(nodes[pick(nodes.size())].uuid, static_cast<uint32_t>(random() % 3));
        break;
    }
  }

  // Needs at least one disk. The two sides of the mirror are drawn independently and may share a
  // disk.
  void AddMirror(std::mt19937_64& random) {
    const std::vector<SimCluster::DiskSpec>& disks = cluster_.Disks();
    SimCluster::ObjectSpec object;
    object.layout = Raid1({Component(disks[random() % disks.size()].uuid, kGiB),
                           Component(disks[random() % disks.size()].uuid, kGiB)});
    cluster_.AddObject(std::move(object));
  }
};

TEST_F(FollowDirectoryTest, FillsTheStoreFromTheCluster) {
  cluster_.Populate({.nodes = 3, .faultDomains = 2, .mirroredObjects = 5});
  PxdbHandle* handle = NewHandle();
  Follow(handle);
  // There is no wait before this check: the store is expected to be filled by the time the
  // subscription call returns.
  ExpectCluster(handle);

  const SimCluster::DiskSpec& spec = cluster_.Disks().front();
  const PxdbTesting::ObjectPtr disk = Retrieve(handle, spec.uuid);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->header.owner, spec.node);
  EXPECT_EQ(disk->health.healthFlags, SimCluster::kHealthy);
  EXPECT_EQ(disk->info.disk->entry.capacity, spec.entry.capacity);
  // A new disk starts with every part at kPxdbNoRevision, so another value shows that the usage
  // entry was read.
  EXPECT_NE(disk->info.disk->uRev, kPxdbNoRevision) << "poll-only rows are read at once";

  const SimCluster::NodeSpec& nodeSpec = cluster_.Nodes().back();
  const PxdbTesting::ObjectPtr node = Retrieve(handle, nodeSpec.uuid);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->info.node.faultDomain.faultDomainId, nodeSpec.faultDomain);
  EXPECT_EQ(node->info.node.decomState.decomState, 0u);

  const SimCluster::ObjectSpec& objectSpec = cluster_.Objects().front();
  const PxdbTesting::ObjectPtr object = Retrieve(handle, objectSpec.uuid);
  ASSERT_NE(object, nullptr);
  // PxdbHandle_Composite marks a new composite as lacking its policy and its policy state; zero
  // means both handlers have since cleared their bits.
  EXPECT_EQ(object->info.composite->inCom, 0u);
  EXPECT_EQ(object->info.composite->policyState.state, kXeraObjectAccessible);
  EXPECT_EQ(object->info.composite->config->configuration.CSN, objectSpec.CSN);
  // The total also shows that the store holds no objects of further types.
  EXPECT_EQ(Pxdb_CountEntries(handle),
            cluster_.Nodes().size() + cluster_.Disks().size() + cluster_.Objects().size());
}

TEST_F(FollowDirectoryTest, RandomChangesWithAnOverflowMatchAFreshFill) {
  std::mt19937_64 random(Testing::Seed());
  cluster_.Populate({.nodes = 4, .faultDomains = 2, .mirroredObjects = 8});
  PxdbHandle* followed = NewHandle();
  Follow(followed);

  for (int i = 0; i < 40; ++i) {
    Change(random);
  }
  // Notifications pile up while the directory holds them: the health row's backlog overflows, and so does
  // the node row's, while one node goes away; its removal is among the notifications lost.
  ASSERT_EQ(directory_.Control().HoldEvents(), NUK_OK);
  // Copied rather than referenced, because the removal on the next line changes the list it comes
  // from.
  const XeraUuid doomed = cluster_.Nodes()[1].uuid;
  cluster_.RemoveNode(doomed);
  // Looked up after the removal, so the index and the reference belong to the list as it now
  // stands.
  const SimCluster::NodeSpec& kept = cluster_.Nodes()[2];
  // The same unchanged entry is written 1100 times; what matters is the number of notifications,
  // not their content.
  for (uint32_t i = 0; i < 1100; ++i) {
    cluster_.PutRecord(kept.uuid, TESSREntryType::NODE, kept.uuid, &kept.entry);
  }
  for (uint32_t i = 0; i < 70; ++i) {
    cluster_.SetHealth(cluster_.Disks()[i % cluster_.Disks().size()].uuid, i % 2);
  }
  // These changes also fall into the held period, so the follower may learn of some only by
  // recovering from the overflow.
  for (int i = 0; i < 40; ++i) {
    Change(random);
  }
  ASSERT_EQ(directory_.Control().ReleaseEvents(), NUK_OK);
  // Must come after the release, since it waits for changes that have to be delivered.
  Settle(followed);
  Pxdb_Refresh(followed, 0);

  EXPECT_TRUE(log_.Contains("TESSR overflow found on pxdb entry type 1"));
  EXPECT_TRUE(log_.Contains("TESSR overflow found on pxdb entry type 0"));
  EXPECT_TRUE(log_.Contains("TESSR overflow processed"));
  EXPECT_TRUE(log_.Contains("Adding stale entry " + doomed.ToString() + " of type 1 to list"))
      << "the node's removal was lost, and the overflow found it gone";
  EXPECT_EQ(Retrieve(followed, doomed), nullptr);
  ExpectCluster(followed);
  Pxdb_DumpTessrStats();
  unsigned long updates = 0, overflows = 0;
  for (const std::string& line : log_.Lines()) {
    // A line that does not match leaves both numbers as they were, so no check is needed and the
    // last matching line decides.
    std::sscanf(line.c_str(), "Updates:%lu Overflows:%lu", &updates, &overflows);
  }
  EXPECT_GT(updates, 100u);
  // Two, because the node row and the health row were each overrun above.
  EXPECT_GE(overflows, 2u);

  // This handle sees only the directory's present state, which makes it the reference for the one
  // that lived through the changes.
  PxdbHandle* fresh = NewHandle();
  Follow(fresh);
  ExpectCluster(fresh);
  EXPECT_EQ(StoreDifference(fresh, followed), "");
  // The disk handlers keep a count for dedup as disks come and go, which a comparison of stored
  // objects would not reveal.
  EXPECT_EQ(Pxdb_IsDedupEnabled(fresh), Pxdb_IsDedupEnabled(followed));
}

}  // namespace
}  // namespace FollowTesting
