#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "simcluster/cluster.h"
#include "simtessr/test_directory.h"
#include "tessr_entry.h"
#include "tessr_lib.h"
#include "testing/support.h"
#include "xera_compliance.h"
#include "xera_pxdb_store.h"
#include "xeralib/what_if.h"

namespace {

using SimCluster::kGiB;
using SimCluster::kTiB;

constexpr uint64_t kObjectBytes = 10 * kGiB;

std::vector<XeraUuid> Uuids(const XeraWhatIf_UuidList& list) { return {list.uuids, list.uuids + list.count}; }

// Hosts with one capacity disk each, written into a simulated directory; the compliance library runs over
// it. The first host is the directory's own node.
class WhatIfTest : public testing::Test {
 protected:
  WhatIfTest() : cluster_(directory_, Testing::Seed()) { EXPECT_EQ(directory_.Control().Activate(), NUK_OK); }
  ~WhatIfTest() override {
    XeraWhatIf_DecomDestroy(&result_);
    XeraCompliance_Deinit(&library_);
  }

  // A host whose disk has `free` bytes left of a TiB.
  XeraUuid AddHost(uint64_t free = kTiB) {
    SimCluster::NodeSpec node;
    if (hosts_.empty()) {
      node.uuid = directory_.Self();
    }
    hosts_.push_back(cluster_.AddNode(node));
    SimCluster::DiskSpec disk = SimCluster::DiskSpec::Capacity(hosts_.back(), kTiB);
    disk.usage.capacityReserved = kTiB - free;
    disks_.push_back(cluster_.AddDisk(disk));
    return hosts_.back();
  }

  XeraUuid AddObject(SimCluster::Layout layout) { return cluster_.AddObject({.layout = std::move(layout)}); }

  // Starts the library and waits until its database holds every host and disk.
  void Start() {
    ASSERT_EQ(XeraCompliance_Init(&library_), NUK_OK);
    PxdbHandle* database = nullptr;
    ASSERT_EQ(XeraCompliance_GetDatabase(library_, &database), NUK_OK);
    ASSERT_TRUE(
        Testing::Eventually([&] { return Pxdb_CountEntries(database) >= hosts_.size() + disks_.size(); }));
  }

  uint32_t Decom(const XeraUuid& uuid) {
    XeraWhatIf_DecomDestroy(&result_);
    return XeraWhatIf_Decom(library_, &uuid, &result_);
  }

  SimTessr::TestDirectory directory_;
  SimCluster::Cluster cluster_;
  XeraComplianceContext* library_ = nullptr;
  std::vector<XeraUuid> hosts_;
  std::vector<XeraUuid> disks_;
  XeraWhatIf_DecomResult result_{};
};

// A mirror without a witness has two votes: with one host gone it has no majority.
TEST_F(WhatIfTest, MirroredObjectLosesAccessUnlessItsComponentMoves) {
  AddHost();
  AddHost();
  const XeraUuid idle = AddHost();
  const XeraUuid object = AddObject(SimCluster::Raid1(
      {SimCluster::Component(disks_[0], kObjectBytes), SimCluster::Component(disks_[1], kObjectBytes)}));
  Start();

  // The object's UUID asks about it with this host gone, which is the first one.
  for (const XeraUuid& subject : {hosts_[0], object}) {
    SCOPED_TRACE(subject.ToString());
    ASSERT_EQ(Decom(subject), NUK_OK);
    EXPECT_EQ(result_.noAction.success, 1);
    EXPECT_EQ(result_.noAction.bytesToSync, 0u);
    EXPECT_EQ(Uuids(result_.noAction.inaccessibleObjects), std::vector<XeraUuid>{object});
    EXPECT_TRUE(Uuids(result_.noAction.incompliantObjects).empty());
    for (const XeraWhatIf_ModeResult* moving : {&result_.ensureAccess, &result_.evacAllData}) {
      EXPECT_EQ(moving->success, 1);
      EXPECT_EQ(moving->bytesToSync, kObjectBytes);
      EXPECT_EQ(moving->inaccessibleObjects.count, 0u);
      EXPECT_EQ(moving->incompliantObjects.count, 0u);
    }
  }

  // A host without components changes nothing.
  ASSERT_EQ(Decom(idle), NUK_OK);
  for (const XeraWhatIf_ModeResult* mode : {&result_.noAction, &result_.ensureAccess, &result_.evacAllData}) {
    EXPECT_EQ(mode->success, 1);
    EXPECT_EQ(mode->bytesToSync, 0u);
    EXPECT_EQ(mode->inaccessibleObjects.count + mode->incompliantObjects.count, 0u);
  }
}

// Parity keeps the object readable with one member gone, but it then tolerates no failure.
TEST_F(WhatIfTest, Raid5ObjectStaysAccessibleButIncompliant) {
  for (int i = 0; i < 5; ++i) {
    AddHost();
  }
  std::vector<SimCluster::Layout> members;
  for (int i = 0; i < 4; ++i) {
    members.push_back(SimCluster::Component(disks_[i], kObjectBytes / 3));
  }
  const XeraUuid object = AddObject(SimCluster::Raid5(std::move(members)));
  Start();

  ASSERT_EQ(Decom(hosts_[0]), NUK_OK);
  EXPECT_EQ(result_.noAction.success, 1);
  EXPECT_EQ(result_.noAction.inaccessibleObjects.count, 0u);
  EXPECT_EQ(Uuids(result_.noAction.incompliantObjects), std::vector<XeraUuid>{object});
  // Nothing needs to move to stay accessible.
  EXPECT_EQ(result_.ensureAccess.success, 1);
  EXPECT_EQ(result_.ensureAccess.bytesToSync, 0u);
  EXPECT_EQ(Uuids(result_.ensureAccess.incompliantObjects), std::vector<XeraUuid>{object});
  // Evacuation moves the member to the fifth host, the only one the object does not use yet.
  EXPECT_EQ(result_.evacAllData.success, 1);
  EXPECT_EQ(result_.evacAllData.bytesToSync, kObjectBytes / 3);
  EXPECT_EQ(result_.evacAllData.incompliantObjects.count, 0u);
}

TEST_F(WhatIfTest, FailsWhenTheOtherHostsLackRoomOrThereIsNoOtherHost) {
  AddHost();
  AddHost();
  AddHost(4 * kGiB);  // Too little for a component.
  const XeraUuid object = AddObject(SimCluster::Raid1(
      {SimCluster::Component(disks_[0], kObjectBytes), SimCluster::Component(disks_[1], kObjectBytes)}));
  Start();

  ASSERT_EQ(Decom(hosts_[0]), NUK_OK);
  EXPECT_EQ(result_.noAction.success, 1);
  EXPECT_EQ(Uuids(result_.noAction.inaccessibleObjects), std::vector<XeraUuid>{object});
  for (const XeraWhatIf_ModeResult* moving : {&result_.ensureAccess, &result_.evacAllData}) {
    EXPECT_EQ(moving->success, 0);
    EXPECT_EQ(moving->failedDueToInaccessibleObjects, 0);
    EXPECT_EQ(moving->extraSpaceNeeded, kObjectBytes);
    EXPECT_EQ(moving->inaccessibleObjects.count, 0u);
  }

  // With the third host gone as well, the component has nowhere to go at all.
  cluster_.RemoveDisk(disks_[2]);
  cluster_.RemoveNode(hosts_[2]);
  PxdbHandle* database = nullptr;
  ASSERT_EQ(XeraCompliance_GetDatabase(library_, &database), NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return Pxdb_CountEntries(database) == 4; }));
  ASSERT_EQ(Decom(hosts_[0]), NUK_OK);
  EXPECT_EQ(result_.noAction.success, 1);
  for (const XeraWhatIf_ModeResult* moving : {&result_.ensureAccess, &result_.evacAllData}) {
    EXPECT_EQ(moving->success, 0);
    EXPECT_EQ(moving->failedDueToInaccessibleObjects, 1);
  }
}

// Address spaces come from the directory; their sum must not wrap round to "nothing unplaced".
TEST_F(WhatIfTest, HugeComponentsThatFindNoRoomAreNotReportedAsPlaced) {
  AddHost();
  AddHost();
  AddHost();
  constexpr uint64_t kHalf = uint64_t{1} << 63;
  for (int i = 0; i < 2; ++i) {
    AddObject(SimCluster::Raid1(
        {SimCluster::Component(disks_[0], kHalf), SimCluster::Component(disks_[1], kObjectBytes)}));
  }
  Start();

  ASSERT_EQ(Decom(hosts_[0]), NUK_OK);
  EXPECT_EQ(result_.evacAllData.success, 0);
  EXPECT_EQ(result_.evacAllData.extraSpaceNeeded, UINT64_MAX);
  EXPECT_EQ(result_.evacAllData.bytesToSync, 0u);
}

// The query reads the library's database while the library brings it up to date with hosts that come and
// go; run under the thread sanitizer this shows any unlocked read.
TEST_F(WhatIfTest, AnswersWhileTheDatabaseIsRefreshed) {
  AddHost();
  AddHost();
  AddObject(SimCluster::Raid1(
      {SimCluster::Component(disks_[0], kObjectBytes), SimCluster::Component(disks_[1], kObjectBytes)}));
  Start();
  std::atomic<bool> stop = false;
  std::atomic<int> answered = 0;
  std::thread reader([&] {
    while (!stop) {
      XeraWhatIf_DecomResult result{};
      if (XeraWhatIf_Decom(library_, &hosts_[0], &result) == NUK_OK) {
        ++answered;
      }
      EXPECT_EQ(XeraWhatIf_DecomDestroy(&result), NUK_OK);
    }
  });
  for (int round = 0; round < 5; ++round) {
    SimCluster::NodeSpec spec;
    const XeraUuid node = cluster_.AddNode(spec);
    const XeraUuid disk = cluster_.AddDisk(SimCluster::DiskSpec::Capacity(node, kTiB));
    cluster_.RemoveDisk(disk);
    cluster_.RemoveNode(node);
  }
  EXPECT_TRUE(Testing::Eventually([&] { return answered > 5; }));
  stop = true;
  reader.join();
}

// An object entry under the null UUID, as a faulty peer could write it, is passed over.
TEST_F(WhatIfTest, ObjectEntryWithoutAUuidIsPassedOver) {
  AddHost();
  AddHost();
  Start();
  TESSREntryHeader entry{};
  entry.owner = hosts_[0];
  entry.type = static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT);
  std::atomic<bool> written = false;
  ASSERT_EQ(TESSR_AddEntry(
                &entry,
                [](void* done, TESSREntryHeader* /*entry*/, uint32_t /*length*/, NUK_ReturnStatus status) {
                  static_cast<std::atomic<bool>*>(done)->store(status == NUK_OK);
                },
                &written),
            NUK_OK);
  ASSERT_TRUE(Testing::Eventually([&] { return written.load(); }));
  ASSERT_EQ(Decom(hosts_[0]), NUK_OK);
  EXPECT_EQ(result_.evacAllData.success, 1);
  EXPECT_EQ(Decom(XeraUuid{}), NUK_NOT_FOUND);
}

TEST_F(WhatIfTest, RefusesWhatItCannotAnswer) {
  AddHost();
  Start();
  XeraUuid unknown{};
  unknown.bytes[0] = 0x5A;
  EXPECT_EQ(Decom(unknown), NUK_NOT_FOUND);
  EXPECT_EQ(Decom(XeraUuid{}), NUK_NOT_FOUND);
  EXPECT_EQ(XeraWhatIf_Decom(nullptr, &hosts_[0], &result_), NUK_NOT_INITIALIZED);
  EXPECT_EQ(XeraWhatIf_Decom(library_, nullptr, &result_), NUK_BAD_PARAM);
  EXPECT_EQ(XeraWhatIf_DecomDestroy(&result_), NUK_OK);  // A zeroed result.
}

}  // namespace
