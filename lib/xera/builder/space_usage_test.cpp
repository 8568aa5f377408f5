#include "builder/space_usage.h"

#include <gtest/gtest.h>

#include <vector>

#include "builder/builder.h"
#include "builder/child_edits.h"
#include "builder_fixture.h"
#include "simcluster/cluster.h"
#include "simtessr/test_directory.h"
#include "tessr_lib.h"
#include "testing/support.h"

namespace {

using BuilderTesting::Add;
using BuilderTesting::AddGroup;
using BuilderTesting::GroupTree;
using BuilderTesting::HeapPool;
using BuilderTesting::kGiB;
using BuilderTesting::kMiB;
using BuilderTesting::PoolTree;
using BuilderTesting::Store;
using Testing::Uuid;
using enum XeraZobNodeType;

struct Usage {
  NUK_ReturnStatus status;
  uint64_t used;
  uint64_t adjustedUsed;
  uint64_t reserved;
  uint64_t addressSpace;
  uint32_t dataParts;
  uint64_t physical;
  NUK_ReturnStatus physicalStatus;

  bool operator==(const Usage&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Usage& u) {
  return out << "{" << u.status << ": " << u.used << ", " << u.adjustedUsed << ", " << u.reserved
             << ", space " << u.addressSpace << ", parts " << u.dataParts << ", physical " << u.physical
             << " (" << u.physicalStatus << ")}";
}

class SpaceUsage : public ::testing::Test {
 protected:
  // Component `number` of a group as the database records it.
  void Record(uint64_t number, uint64_t used, uint64_t physical) {
    store_.AddComponent(Uuid(number), used, physical);
  }

  Usage Measure(XeraZobConfigNode* root, bool skipWitnesses = true) {
    Usage usage{};
    usage.status =
        XeraConfig_ComputeSpaceUsage(store_.Handle(), root, skipWitnesses, &usage.used, &usage.adjustedUsed,
                                     &usage.reserved, &usage.addressSpace, &usage.dataParts);
    usage.physicalStatus = XeraConfig_GetPhysicalSize(store_.Handle(), root, &usage.physical);
    return usage;
  }

  static XeraZobConfigNode* Group(const PoolTree& root) { return XeraConfig_FirstChild(root.get()); }
  static XeraComponentPolicy& Member(const PoolTree& root, uint32_t position) {
    return XeraConfig_ChildAt(Group(root), position)->component.policy;
  }

  Store store_;
};

TEST_F(SpaceUsage, MirrorsCountTheLargestCopyAndStripesAddUp) {
  Record(1, 10 * kGiB, 10 * kGiB);
  Record(2, 12 * kGiB, 8 * kGiB);
  PoolTree mirrors = GroupTree(kRaid1, 2);
  // The last leaf at the shallowest depth gives the address space.
  Member(mirrors, 0).addressSpace = 4 * kGiB;
  Member(mirrors, 1).addressSpace = 10 * kGiB;
  EXPECT_EQ(Measure(mirrors.get()),
            (Usage{NUK_OK, 12 * kGiB, 12 * kGiB, 0, 10 * kGiB, 0, 10 * kGiB - 4 * kMiB}));

  PoolTree stripes = GroupTree(kRaid0, 2);
  EXPECT_EQ(Measure(stripes.get()), (Usage{NUK_OK, 22 * kGiB, 22 * kGiB, 0, 0, 0, 18 * kGiB - 8 * kMiB}));

  PoolTree concatenation = GroupTree(kConcatenation, 2);
  EXPECT_EQ(Measure(concatenation.get()).used, 22 * kGiB);
  PoolTree flexible = GroupTree(kRaidF, 2);
  EXPECT_EQ(Measure(flexible.get()).used, 22 * kGiB);
}

TEST_F(SpaceUsage, AParityGroupHoldsTheDataOfItsMembers) {
  for (uint64_t i = 1; i <= 6; i++) {
    Record(i, kGiB, kGiB + 4 * kMiB);
  }
  PoolTree raid5 = GroupTree(kRaid5, 4);
  Group(raid5)->stripe.stripeBlockSize = kMiB;
  EXPECT_EQ(Measure(raid5.get()), (Usage{NUK_OK, 3 * kGiB, 3 * kGiB, 0, 0, 3, 3 * kGiB}));

  // Only the low 32 bits of the block size count.
  PoolTree raid6 = GroupTree(kRaid6, 6);
  Group(raid6)->stripe.stripeBlockSize = (uint64_t{1} << 32) + kMiB;
  EXPECT_EQ(Measure(raid6.get()), (Usage{NUK_OK, 4 * kGiB, 4 * kGiB, 0, 0, 4, 4 * kGiB}));

  // A group of transient members leaves the data parts alone.
  XeraConfig_EvalNode(Group(raid6))->allTransient = 1;
  EXPECT_EQ(Measure(raid6.get()).dataParts, 0U);
}

TEST_F(SpaceUsage, ALastStripeThatIsNotFullSharesItsBlocks) {
  // Three members of 1.5 MiB: a whole stripe of two data blocks, and 1.5 MiB of a last one that is less
  // than a block for each member, so that data and parity share it evenly.
  for (uint64_t i = 1; i <= 3; i++) {
    Record(i, kMiB + kMiB / 2, 0);
  }
  PoolTree raid5 = GroupTree(kRaid5, 3);
  Group(raid5)->stripe.stripeBlockSize = kMiB;
  EXPECT_EQ(Measure(raid5.get()).used, 2 * kMiB + 3 * kMiB / 4);
  // A last stripe of 2.25 MiB holds a block of parity, and the rest is data.
  for (uint64_t i = 1; i <= 3; i++) {
    Record(i, 7 * kMiB / 4, 0);
  }
  EXPECT_EQ(Measure(raid5.get()).used, 3 * kMiB + kMiB / 4);
}

TEST_F(SpaceUsage, ComponentsWithoutAnObjectCountTheirReservation) {
  Record(1, 20 * kMiB, kMiB);
  PoolTree mirrors = GroupTree(kRaid1, 2);
  Member(mirrors, 0).capacity = {10 * kMiB, 20 * kMiB};
  Member(mirrors, 1).capacity = {8 * kMiB, 20 * kMiB};
  XeraConfig_EvalNode(XeraConfig_ChildAt(Group(mirrors), 1))->proportionalReservation = 9 * kMiB;
  // Component 1 reserved more than it wrote but uses more than that and its unit: 1 + (20 - 4 - 10) MiB.
  EXPECT_EQ(Measure(mirrors.get()), (Usage{NUK_OK, 20 * kMiB, 8 * kMiB, 10 * kMiB, 0, 0, 9 * kMiB}));

  // A nil UUID, and a null database, find nothing.
  XeraConfig_ChildAt(Group(mirrors), 0)->uuid = XeraUuid{};
  EXPECT_EQ(Measure(mirrors.get()), (Usage{NUK_OK, 10 * kMiB, 10 * kMiB, 10 * kMiB, 0, 0, 10 * kMiB}));
  uint64_t used = 0, physical = 0;
  XeraConfig_ChildAt(Group(mirrors), 0)->uuid = Uuid(1);
  EXPECT_EQ(
      XeraConfig_ComputeSpaceUsage(nullptr, mirrors.get(), true, &used, nullptr, nullptr, nullptr, nullptr),
      NUK_OK);
  EXPECT_EQ(used, 10 * kMiB);
  EXPECT_EQ(XeraConfig_GetPhysicalSize(nullptr, mirrors.get(), &physical), NUK_OK);
  EXPECT_EQ(physical, 10 * kMiB);

  // An object of another type under the component's UUID is no component object.
  store_.AddNode(Uuid(2), Uuid(3));
  EXPECT_EQ(Measure(mirrors.get()).used, 20 * kMiB);
}

TEST_F(SpaceUsage, WitnessesCountAsMirrorsUnlessSkipped) {
  Record(1, 5 * kMiB, 5 * kMiB);
  Record(2, 5 * kMiB, 5 * kMiB);
  Record(3, 16 * kMiB, 16 * kMiB);
  PoolTree root(XeraConfig_AllocNode(HeapPool(), kConfiguration));
  AddGroup(root.get(), kRaid0, 2);
  XeraZobConfigNode* witness = Add(root.get(), kWitness);
  witness->uuid = Uuid(3);
  witness->component.policy.addressSpace = 16 * kMiB;
  EXPECT_EQ(Measure(root.get(), true), (Usage{NUK_OK, 10 * kMiB, 10 * kMiB, 0, 0, 0, 2 * kMiB}));
  // The witness is the shallowest leaf, and the physical size leaves it out all the same.
  EXPECT_EQ(Measure(root.get(), false), (Usage{NUK_OK, 16 * kMiB, 16 * kMiB, 0, 16 * kMiB, 0, 2 * kMiB}));
}

TEST_F(SpaceUsage, AParityGroupWithoutABlockSizeIsRefused) {
  PoolTree noBlocks = GroupTree(kRaid5, 3);
  Member(noBlocks, 0).capacity.low = 5;
  const Usage refused = Measure(noBlocks.get());
  EXPECT_EQ(refused.status, NUK_BAD_PARAM);
  EXPECT_EQ(refused.physicalStatus, NUK_BAD_PARAM);
  // The outputs are written all the same: the group never folded into the root.
  EXPECT_EQ(refused.used, 0U);
}

TEST_F(SpaceUsage, AParityGroupKeepsEightBitsOfItsDataMembers) {
  // 257 data members are recorded as 1: stripes of one data block and one of parity.
  PoolTree wide = GroupTree(kRaid5, 258);
  Group(wide)->stripe.stripeBlockSize = kMiB;
  for (uint32_t i = 0; i < 258; i++) {
    Member(wide, i).capacity.low = kMiB;
  }
  const Usage usage = Measure(wide.get());
  EXPECT_EQ(usage.status, NUK_OK);
  EXPECT_EQ(usage.reserved, 129 * kMiB);
  EXPECT_EQ(usage.dataParts, 257U);

  // As many members as parity: whole stripes hold no data.
  PoolTree noData = GroupTree(kRaid6, 2);
  Group(noData)->stripe.stripeBlockSize = kMiB;
  Member(noData, 0).capacity.low = 3 * kMiB;
  const Usage none = Measure(noData.get());
  EXPECT_EQ(none.status, NUK_OK);
  EXPECT_EQ(none.reserved, 0U);
}

TEST(SpaceUsageDeathTest, ALeafThatHasChildrenStops) {
  PoolTree root = GroupTree(kRaid1, 1);
  XeraZobConfigNode* leaf = XeraConfig_FirstChild(XeraConfig_FirstChild(root.get()));
  XeraConfig_LinkChild(leaf, XeraConfig_AllocNode(HeapPool(), kComponent));
  EXPECT_DEATH(XeraConfig_GetPhysicalSize(nullptr, root.get(), nullptr), "NOT_REACHED");
}

}  // namespace

namespace {

using SimCluster::Component;
using SimCluster::DiskSpec;

// Components are not cached: their figures come from the directory as they are asked for.
class SpaceUsageFromTheDirectory : public ::testing::Test {
 protected:
  SpaceUsageFromTheDirectory() : cluster_(directory_, Testing::Seed()) {
    int32_t device = -1;
    EXPECT_EQ(TESSR_Initialize(1, &device, &tessrHandle_), NUK_OK);
    const XeraUuid first = cluster_.AddNode(), second = cluster_.AddNode();
    disks_ = {cluster_.AddDisk(DiskSpec::Capacity(first, SimCluster::kTiB)),
              cluster_.AddDisk(DiskSpec::Capacity(second, SimCluster::kTiB))};
  }
  ~SpaceUsageFromTheDirectory() override { TESSR_Deinitialize(tessrHandle_); }

  SimTessr::TestDirectory directory_;
  SimCluster::Cluster cluster_;
  uint32_t tessrHandle_ = 0;
  std::vector<XeraUuid> disks_;
  Store store_;
};

TEST_F(SpaceUsageFromTheDirectory, ReadsEachComponentItIsAskedAbout) {
  const XeraUuid mirrored = cluster_.AddObject(
      {.layout = SimCluster::Raid1({Component(disks_[0], 10 * kGiB), Component(disks_[1], 12 * kGiB)})});
  const XeraConfigTreePtr tree = cluster_.Tree(mirrored);
  uint64_t used = 0, reserved = 0, physical = 0;
  ASSERT_EQ(XeraConfig_ComputeSpaceUsage(store_.Handle(), tree.get(), true, &used, nullptr, &reserved,
                                         nullptr, nullptr),
            NUK_OK);
  EXPECT_EQ(used, 12 * kGiB);
  EXPECT_EQ(reserved, 12 * kGiB);
  ASSERT_EQ(XeraConfig_GetPhysicalSize(store_.Handle(), tree.get(), &physical), NUK_OK);
  EXPECT_EQ(physical, 12 * kGiB - 4 * kMiB);

  // A component whose entry is gone counts as its reservation.
  const SimCluster::Layout& gone = *SimCluster::Leaves(cluster_.FindObject(mirrored)->layout)[1];
  cluster_.Remove(cluster_.FindDisk(disks_[1])->node, TESSREntryType::KRIL_OBJECT, gone.uuid);
  XeraZobConfigNode* second = XeraConfig_ChildAt(XeraConfig_FirstChild(tree.get()), 1);
  second->component.policy.capacity.low = 11 * kGiB;
  ASSERT_EQ(XeraConfig_ComputeSpaceUsage(store_.Handle(), tree.get(), true, &used, nullptr, &reserved,
                                         nullptr, nullptr),
            NUK_OK);
  EXPECT_EQ(used, 11 * kGiB);
  EXPECT_EQ(reserved, 11 * kGiB);
}

}  // namespace
