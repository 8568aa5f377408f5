/*
 * Checks how a disk's capacity figures are worked out from its stored fields: physical use, free
 * room, normalized capacity, deduplication ratio, fullness and reservations. SetUp stores a node,
 * a cache disk and a 100 GiB disk behind that cache, and keeps pointers into the stored records.
 * The tests write fields straight through those pointers, then compare the computed figure with
 * one worked out by hand. Figures that need the store are read under its shared lock. Fields keep
 * their values until the next write, so later steps of a test build on earlier ones.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <string>

#include "placement_fixture.h"
#include "testing/support.h"
#include "xera_pxdb_filters.h"
#include "xera_pxdb_handle.h"

namespace {

using Testing::kGiB;
using Testing::Uuid;

// The option gives the ratio in hundredths, so the text 250 means 2.5.
constexpr const char* kDedupRatioFile = "/var/run/drumel/qsn/config/XERA/intOpts/PraxDedupRatio";
constexpr uint32_t kDiskGroupScope = static_cast<uint32_t>(TessrDedupScope::kDiskGroup);
// Any other non-zero scope deduplicates within the disk alone.
constexpr uint32_t kOtherDedupScope = 1;

class DiskCapacity : public ::testing::Test {
 protected:
  // Values start at 1. No object is stored under kMissing, so looking up its uuid fails.
  enum : uint64_t { kNode = 1, kCache, kDisk, kMissing };

  void SetUp() override {
    store_.AddNode(Uuid(kNode));
    cache_ = store_.AddCacheDisk(Uuid(kCache), Uuid(kNode))->info.disk;
    disk_ = store_.AddDisk(Uuid(kDisk), Uuid(kNode), Uuid(kCache), 100 * kGiB)->info.disk;
  }

  // A deduplicated disk of 1000 GiB logical and 200 GiB physical capacity.
  void Deduplicate(uint32_t scope) {
    // entry.capacity keeps its 100 GiB, so the three capacities differ and a result shows which
    // one it was taken from.
    disk_->entry.dedupScope = scope;
    disk_->entry.logicalCapacity = 1000 * kGiB;
    disk_->entry.physDiskCapacity = 200 * kGiB;
  }

  // Passes no cache disk, so the function has to find it in the store by entry.ssdUuid. The lock
  // is held for this one call, which leaves the test free to change fields between calls.
  uint64_t PhysicalUsed() {
    const std::shared_lock reading(Pxdb_Lock(store_.Handle()));
    return Pxdb_GetDiskPhysicalCapacityUsed(disk_, nullptr, store_.Handle());
  }

  uint64_t Available(HashMap* groups = nullptr, uint64_t extra = 0) {
    const std::shared_lock reading(Pxdb_Lock(store_.Handle()));
    return Pxdb_DiskCapacityAvailNormalized(disk_, groups, extra, store_.Handle());
  }

  // Declared before store_, so the root exists before the store is built and outlives it.
  Testing::TempRoot root_;
  Testing::PlacementStore store_;
  PxdbDiskInfo* cache_ = nullptr;
  PxdbDiskInfo* disk_ = nullptr;
};

// The first row gives 100 - max(10, 20) = 80 GiB. In the overfull row 100 - 120 would wrap round
// as an unsigned number, so the result has to stop at 0.
TEST_F(DiskCapacity, WithoutDeduplicationTheLargerOfUseAndReservationCounts) {
  const struct {
    uint64_t used;
    uint64_t reserved;
    uint64_t available;
  } cases[] = {
      {10 * kGiB, 20 * kGiB, 80 * kGiB},
      {30 * kGiB, 20 * kGiB, 70 * kGiB},  // More used than reserved.
      {120 * kGiB, 0, 0},                 // Overfull.
      {0, 100 * kGiB, 0},
  };
  for (const auto& c : cases) {
    disk_->status.capacityUsed = c.used;
    disk_->usage.capacityReserved = c.reserved;
    EXPECT_EQ(Available(), c.available) << c.used << " used, " << c.reserved << " reserved";
    // Without deduplication the physical use is capacityUsed as it stands: reservations do not
    // raise it, and the overfull row still gives 120 GiB.
    EXPECT_EQ(PhysicalUsed(), c.used);
  }
}

// Requested bytes are added to the larger of reservation and use before the logical room is taken.
// In the last row 100 + 1200 = 1300 GiB is cut to the capacity of 1000, so the room is 0 and does
// not wrap.
TEST_F(DiskCapacity, ADeduplicatedDiskHasTheLesserOfLogicalRoomAndPhysicalSpace) {
  Deduplicate(kOtherDedupScope);
  // The physical room is the same 150 GiB in each row of the table, so only the logical side
  // decides which of the two is smaller.
  disk_->status.physDiskCapacityUsed = 50 * kGiB;
  const struct {
    uint64_t requested;
    uint64_t reserved;
    uint64_t logicalUsed;
    uint64_t available;
  } cases[] = {
      // Logical: 1000 - max(100 + 50, 100 + 300) = 600; physical: 200 - 50 = 150.
      {100 * kGiB, 50 * kGiB, 300 * kGiB, 150 * kGiB},
      // Logical: 1000 - (100 + 850) = 50.
      {100 * kGiB, 850 * kGiB, 300 * kGiB, 50 * kGiB},
      // Past the logical capacity, which caps the use.
      {100 * kGiB, 0, 1200 * kGiB, 0},
  };
  for (const auto& c : cases) {
    disk_->usage.logicalCapacityRequested = c.requested;
    disk_->usage.capacityReserved = c.reserved;
    disk_->status.logicalCapacityUsed = c.logicalUsed;
    EXPECT_EQ(Available(), c.available) << c.requested << " requested";
  }
  disk_->status.physDiskCapacityUsed = 250 * kGiB;
  EXPECT_EQ(Available(), 0U) << "physically overfull";
}

TEST_F(DiskCapacity, PhysicalUseAddsTheCacheDisksPendingBytesAtTheGroupsRatio) {
  Deduplicate(kOtherDedupScope);
  disk_->status.physDiskCapacityUsed = 50 * kGiB;
  // Bytes waiting on the cache disk will reach this disk later, so they count as physical use
  // after division by the ratio: 50 + 30 / 3.0 = 60 GiB.
  cache_->usage.logicalCapacityRequested = 30 * kGiB;
  Testing::WriteFile(kDedupRatioFile, "300");
  EXPECT_EQ(PhysicalUsed(), 60 * kGiB) << "30 GiB to write at 3.0";
  {
    const std::shared_lock reading(Pxdb_Lock(store_.Handle()));
    // With neither a cache disk nor a handle to find one, the result is the disk's own physical
    // use. A cache disk passed in, as in the next call, needs no handle.
    EXPECT_EQ(Pxdb_GetDiskPhysicalCapacityUsed(disk_, nullptr, nullptr), 50 * kGiB) << "nothing to add to";
    EXPECT_EQ(Pxdb_GetDiskPhysicalCapacityUsed(disk_, cache_, nullptr), 60 * kGiB);
  }
  // 10 / 3.0 is 3.33, of which 3 bytes are added.
  cache_->usage.logicalCapacityRequested = 10;
  EXPECT_EQ(PhysicalUsed(), 50 * kGiB + 3) << "the share is cut to whole bytes";
  // 50 + 1000 / 3.0 is about 383 GiB, which is cut to the physical capacity of 200.
  cache_->usage.logicalCapacityRequested = 1000 * kGiB;
  EXPECT_EQ(PhysicalUsed(), 200 * kGiB) << "never more than the disk holds";

  Testing::LogCapture log;
  // The 1000 GiB are still pending here, so a result of 50 GiB shows that an unhealthy cache
  // disk's bytes are left out altogether.
  const_cast<PxdbObject*>(store_.Find(Uuid(kCache)))->health.healthFlags = 0x1;
  EXPECT_EQ(PhysicalUsed(), 50 * kGiB);
  EXPECT_TRUE(log.Contains("Found an unhealthy SSD " + Uuid(kCache).ToString()));

  // A cache disk that cannot be found is logged but does not fail the call, which falls back to
  // the disk's own use.
  disk_->entry.ssdUuid = Uuid(kMissing);
  EXPECT_EQ(PhysicalUsed(), 50 * kGiB);
  EXPECT_TRUE(log.Contains("Pxdb_GetDiskPhysicalCapacityUsed: Failed to retrieve entry " +
                           Uuid(kMissing).ToString() + " with status code: Not found"));
  disk_->entry.ssdUuid = Uuid(kNode);
  EXPECT_EQ(PhysicalUsed(), 50 * kGiB) << "a node is no cache disk";
}

// An option of 100 or less leaves the choice to the group's figures, and a group with too little
// use leaves it to the ratio kept with the cache disk. The group's ratio is (logical use + pending
// deletes) / physical use: (60 + 20) / 20 = 4.0. Results stay between 1.0 and 10.0, so (10 + 5) /
// 20 = 0.75 becomes 1.0. The threshold is a tenth of the 200 GiB physical capacity: 20 GiB counts,
// 18 does not.
TEST_F(DiskCapacity, TheDedupRatioComesFromTheOptionTheGroupOrTheCacheDisk) {
  Deduplicate(kDiskGroupScope);
  const struct {
    const char* option;  // Null: no file, which is the default of 100.
    uint64_t groupLogicalUsed;
    uint64_t physicalUsed;
    uint64_t pendingDelete;
    double cached;
    double ratio;
  } cases[] = {
      {"250", 0, 0, 0, 0, 2.5},
      {"1500", 0, 0, 0, 0, 10.0},
      {nullptr, 0, 0, 0, 0, 1.0},
      {nullptr, 0, 0, 0, 4.5, 4.5},
      {"50", 60 * kGiB, 20 * kGiB, 0, 0, 3.0},
      {"100", 60 * kGiB, 20 * kGiB, 20 * kGiB, 0, 4.0},
      {nullptr, 10 * kGiB, 20 * kGiB, 5 * kGiB, 0, 1.0},  // Less logical than physical.
      {nullptr, 400 * kGiB, 20 * kGiB, 0, 0, 10.0},       // 20 is clamped.
      // A group that has used less than a tenth of the disk says nothing yet.
      {nullptr, 60 * kGiB, 18 * kGiB, 0, 4.5, 4.5},
      {nullptr, 0, 20 * kGiB, 0, 0.5, 1.0},
  };
  for (const auto& c : cases) {
    // Without this, a row with no option would still read the file written by an earlier row.
    std::remove((Testing::RootPath() + kDedupRatioFile).c_str());
    if (c.option != nullptr) {
      Testing::WriteFile(kDedupRatioFile, c.option);
    }
    disk_->status.dgLogicalCapacityUsed = c.groupLogicalUsed;
    disk_->status.physDiskCapacityUsed = c.physicalUsed;
    cache_->status.pendingDelete = c.pendingDelete;
    cache_->dedupRatio = c.cached;
    EXPECT_DOUBLE_EQ(Pxdb_DiskDedupRatio(disk_, cache_), c.ratio)
        << (c.option != nullptr ? c.option : "no option") << ", " << c.groupLogicalUsed << " group use";
  }
  EXPECT_DOUBLE_EQ(Pxdb_DiskDedupRatio(disk_, nullptr), 1.0);

  Testing::LogCapture log;
  Testing::WriteFile(kDedupRatioFile, "many");
  disk_->status.dgLogicalCapacityUsed = 60 * kGiB;
  disk_->status.physDiskCapacityUsed = 20 * kGiB;
  // The last row left pendingDelete at 0, so the group's ratio is plainly 60 / 20.
  EXPECT_DOUBLE_EQ(Pxdb_DiskDedupRatio(disk_, cache_), 3.0) << "an unreadable option counts as 100";
  EXPECT_TRUE(log.Contains("Failed to read XERA.PraxDedupRatio config option\n"));
}

TEST_F(DiskCapacity, NormalizedFiguresShareTheGroupsPhysicalCapacity) {
  // Group records are keyed by the uuid of the cache disk, which the disks of a group have in
  // common, and hold the number of those disks.
  const HashMapPtr groups(HashMap_AllocMap(4, sizeof(XeraUuid), sizeof(PxdbDiskGroupRecord)));
  const PxdbDiskGroupRecord four{4};
  ASSERT_TRUE(HashMap_Put(groups.get(), &disk_->entry.ssdUuid, &four));
  // Normalized capacity is the size and not the room left, so this use does not lower the figures
  // that follow.
  disk_->status.capacityUsed = 10 * kGiB;

  EXPECT_EQ(Pxdb_DiskCapacityNormalized(disk_, groups.get()), 100 * kGiB) << "no deduplication";
  Deduplicate(kOtherDedupScope);
  EXPECT_EQ(Pxdb_DiskCapacityNormalized(disk_, groups.get()), 100 * kGiB) << "only within the disk";

  Deduplicate(kDiskGroupScope);
  EXPECT_EQ(Pxdb_DiskCapacityNormalized(disk_, groups.get()), 50 * kGiB) << "200 GiB over four disks";
  // Without the map the number of disks is unknown, and the plain entry.capacity is used.
  EXPECT_EQ(Pxdb_DiskCapacityNormalized(disk_, nullptr), 100 * kGiB);
  disk_->entry.logicalCapacity = 40 * kGiB;
  EXPECT_EQ(Pxdb_DiskCapacityNormalized(disk_, groups.get()), 40 * kGiB) << "at most the logical capacity";
  disk_->entry.logicalCapacity = 1000 * kGiB;

  // Logical room 1000 - 400 = 600 GiB; physical free 200 - 120 = 80 GiB, with 40 GiB more 120, a quarter 30.
  disk_->usage.logicalCapacityRequested = 100 * kGiB;
  disk_->status.logicalCapacityUsed = 300 * kGiB;
  disk_->status.physDiskCapacityUsed = 120 * kGiB;
  EXPECT_EQ(Available(groups.get(), 40 * kGiB), 30 * kGiB);
  // 80 + 400 = 480 GiB is cut to the physical capacity of 200 before the division by four.
  EXPECT_EQ(Available(groups.get(), 400 * kGiB), 50 * kGiB) << "the extra bytes stop at the capacity";
  // 100 requested + 995 used passes the logical capacity of 1000, and extra physical bytes do not
  // make up for that.
  disk_->status.logicalCapacityUsed = 995 * kGiB;
  EXPECT_EQ(Available(groups.get(), 40 * kGiB), 0U) << "no logical room left";
}

// The room is then capacity - use + extra, held between 0 and the capacity: 100 - 10 + 20 = 110
// gives 100, and 100 - 90 + 20 gives 30. The extra bytes must be weighed against the use before
// anything is cut to 0, or the third row would give 20 GiB.
TEST_F(DiskCapacity, WithoutAGroupRecordAnOverfullDiskHasNothingLeft) {
  Deduplicate(kDiskGroupScope);
  const struct {
    uint64_t used;
    uint64_t extra;
    uint64_t available;
  } cases[] = {
      {10 * kGiB, 20 * kGiB, 100 * kGiB},
      {90 * kGiB, 20 * kGiB, 30 * kGiB},
      {150 * kGiB, 20 * kGiB, 0},  // Not 2^64 - 30 GiB.
      {150 * kGiB, 50 * kGiB, 0},
  };
  const HashMapPtr noRecords(HashMap_AllocMap(4, sizeof(XeraUuid), sizeof(PxdbDiskGroupRecord)));
  // A record with a count of 0 must be treated like a missing one, since the share is a division
  // by that count.
  const HashMapPtr emptyGroup(HashMap_AllocMap(4, sizeof(XeraUuid), sizeof(PxdbDiskGroupRecord)));
  const PxdbDiskGroupRecord none{0};
  ASSERT_TRUE(HashMap_Put(emptyGroup.get(), &disk_->entry.ssdUuid, &none));
  for (const auto& c : cases) {
    disk_->status.capacityUsed = c.used;
    EXPECT_EQ(Available(noRecords.get(), c.extra), c.available) << c.used << " used";
    EXPECT_EQ(Available(emptyGroup.get(), c.extra), c.available) << c.used << " used, a group of no disks";
    EXPECT_EQ(Available(nullptr, c.extra), c.available) << c.used << " used, no map";
  }
}

// Fullness is 1 - available / capacity: 25 GiB used leaves 75 of 100, which gives 0.25.
TEST_F(DiskCapacity, FullnessIsTheShareNotAvailable) {
  const HashMapPtr groups(HashMap_AllocMap(4, sizeof(XeraUuid), sizeof(PxdbDiskGroupRecord)));
  const auto fullness = [&](uint64_t extra) {
    const std::shared_lock reading(Pxdb_Lock(store_.Handle()));
    return Pxdb_DiskFullness(disk_, groups.get(), extra, store_.Handle());
  };
  disk_->status.capacityUsed = 25 * kGiB;
  EXPECT_DOUBLE_EQ(fullness(0), 0.25);
  disk_->status.capacityUsed = 130 * kGiB;
  EXPECT_DOUBLE_EQ(fullness(0), 1.0);

  // Deduplicated within the disk, whose logical room is larger than its plain capacity.
  Deduplicate(kOtherDedupScope);
  // 200 GiB are available against a capacity of 100, so 1 - 2 = -1 is raised to 0.
  EXPECT_DOUBLE_EQ(fullness(0), 0.0) << "never below 0";
  // The ratio would divide by zero here, and the disk counts as full.
  disk_->entry.capacity = 0;
  EXPECT_DOUBLE_EQ(fullness(0), 1.0) << "a disk without capacity";
}

// Each call moves a use and its reservation together, and each of the two stops at 0 by itself:
// taking 20 from 15 and 25 leaves 0 and 5. Deduplication decides whether the plain or the logical
// pair moves.
TEST_F(DiskCapacity, ReservationsMoveTheFiguresOfTheDisksKind) {
  PxdbObject* disk = const_cast<PxdbObject*>(store_.Find(Uuid(kDisk)));
  disk_->status.capacityUsed = 10;
  disk_->usage.capacityReserved = 20;
  Pxdb_IncrLogicalCapacityUsageResv(disk, 5);
  EXPECT_EQ(disk_->status.capacityUsed, 15U);
  EXPECT_EQ(disk_->usage.capacityReserved, 25U);
  Pxdb_DecrLogicalCapacityUsageResv(disk, 20);
  EXPECT_EQ(disk_->status.capacityUsed, 0U) << "stops at 0";
  EXPECT_EQ(disk_->usage.capacityReserved, 5U);

  Deduplicate(kOtherDedupScope);
  Pxdb_IncrLogicalCapacityUsageResv(disk, 7);
  EXPECT_EQ(disk_->status.logicalCapacityUsed, 7U);
  EXPECT_EQ(disk_->usage.logicalCapacityReserved, 7U);
  EXPECT_EQ(disk_->usage.capacityReserved, 5U) << "the plain figures stay";
  Pxdb_DecrLogicalCapacityUsageResv(disk, 100);
  EXPECT_EQ(disk_->status.logicalCapacityUsed, 0U);
  EXPECT_EQ(disk_->usage.logicalCapacityReserved, 0U);

  PxdbObject* node = const_cast<PxdbObject*>(store_.Find(Uuid(kNode)));
  // A copy taken before the call, since an object that is not a disk must come out unchanged.
  const PxdbNodeInfo before = node->info.node;
  Pxdb_IncrLogicalCapacityUsageResv(node, 7);
  EXPECT_EQ(std::memcmp(&before, &node->info.node, sizeof before), 0) << "not a disk";
}

}  // namespace
