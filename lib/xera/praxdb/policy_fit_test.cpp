/*
 * Checks the placement rules at their boundaries: space, component counts, read cache, node
 * availability and decommissioning states, and also the reading of a kernel option. The PolicyFit
 * tests start from one node, one cache disk and one capacity disk that fit the policy, then change
 * stored fields in place and compare both the verdict and the counters. One test runs the
 * self-locking checks against a thread that keeps replacing the objects. Tests that change several
 * fields put them back between steps, so that each refusal has a single cause.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/faults.h"
#include "pendra/qsn.h"
#include "placement_fixture.h"
#include "testing/support.h"
#include "xera_config_tree.h"
#include "xera_pxdb_filters.h"

namespace {

using Testing::kGiB;
using Testing::kMiB;
using Testing::Uuid;

class PolicyFit : public ::testing::Test {
 protected:
  // Numbers that Uuid() turns into UUIDs. No object is stored under kMissing, which serves as the
  // owner of the orphan disk.
  enum : uint64_t { kNode = 1, kCache, kDisk, kOrphanDisk, kMissing };

  void SetUp() override {
    node_ = store_.AddNode(Uuid(kNode));
    cache_ = store_.AddCacheDisk(Uuid(kCache), Uuid(kNode));
    disk_ = store_.AddDisk(Uuid(kDisk), Uuid(kNode), Uuid(kCache), 100 * kGiB);
    policy_.capacity = {kGiB, kGiB};
  }

  // Computes the need as the space rule does, with the same overhead function, so the expectations
  // follow any change of the overhead.
  uint64_t Need() const { return kGiB + XeraConfig_GetComponentOverhead(kGiB); }

  // Leaves `available` bytes on the disk.
  void LeaveAvailable(uint64_t available) {
    // Works backwards from the capacity, which must therefore be set first and be at least
    // `available`.
    disk_->info.disk->status.capacityUsed = disk_->info.disk->entry.capacity - available;
  }

  bool Fits(uint32_t maxFullnessPct, PxdbFilterStats* stats) {
    return Pxdb_PolicyFilter(store_.Handle(), &policy_, node_, disk_, cache_, maxFullnessPct, stats);
  }

  // Members are destroyed in reverse order, so the temporary root outlives the store that is
  // declared after it.
  Testing::TempRoot root_;
  Testing::PlacementStore store_;
  PxdbObject* node_ = nullptr;
  PxdbObject* cache_ = nullptr;
  PxdbObject* disk_ = nullptr;
  XeraComponentPolicy policy_{};
};

// Each case places the space left just at or just above the limit. For 100 GiB + 1 byte at 90 %
// the limit rounds up to 10 GiB + 1, so exactly that much is refused and one byte more is
// accepted.
TEST_F(PolicyFit, TheSpaceLeftMustExceedTheFullnessLimit) {
  // 100 GiB at most 90 % full keeps 10 GiB free; 100 GiB + 1 byte keeps ceil(10 GiB + 0.1) bytes.
  const struct {
    uint64_t capacity;
    uint32_t maxFullnessPct;
    uint64_t beyondNeed;  // Available bytes beyond the need and the slack.
    bool fits;
  } cases[] = {
      {100 * kGiB, 100, 0, false},
      {100 * kGiB, 100, 1, true},
      {100 * kGiB, 90, 10 * kGiB, false},
      {100 * kGiB, 90, 10 * kGiB + 1, true},
      {100 * kGiB + 1, 90, 10 * kGiB + 1, false},
      {100 * kGiB + 1, 90, 10 * kGiB + 2, true},
      {100 * kGiB, 0, 90 * kGiB, false},
      {100 * kGiB, 250, 1, true},  // Above 100 % counts as 100 %.
  };
  for (const auto& c : cases) {
    disk_->info.disk->entry.capacity = c.capacity;
    LeaveAvailable(Need() + kPxdbPlacementSlack + c.beyondNeed);
    PxdbFilterStats stats{};
    EXPECT_EQ(Fits(c.maxFullnessPct, &stats), c.fits)
        << c.capacity << " at " << c.maxFullnessPct << " %, " << c.beyondNeed << " beyond";
    EXPECT_EQ(stats.noSpace, c.fits ? 0U : 1U);
    // A fit leaves lastNeed untouched, and a refusal stores the need without the slack.
    EXPECT_EQ(stats.lastNeed, c.fits ? 0U : Need());
  }

  // One byte short of need plus slack. Without the rule's first comparison the subtraction would
  // wrap to a huge figure and the disk would seem to fit.
  LeaveAvailable(Need() + kPxdbPlacementSlack - 1);
  PxdbFilterStats stats{};
  EXPECT_FALSE(Fits(0, &stats)) << "short of the slack";
  EXPECT_EQ(stats.noSpace, 1U);
  EXPECT_EQ(stats.lastNeed, Need());
}

TEST_F(PolicyFit, ADeduplicatedDisksLimitComesFromItsSmallerCapacity) {
  PxdbDiskInfo& disk = *disk_->info.disk;
  disk.entry.dedupScope = 1;
  disk.entry.logicalCapacity = 500 * kGiB;
  disk.entry.physDiskCapacity = 100 * kGiB;
  // 100 GiB physical free, 500 GiB logical room: 100 GiB available, and a limit of 10 % of 100 GiB.
  disk.status.physDiskCapacityUsed = 0;
  PxdbFilterStats stats{};
  EXPECT_TRUE(Fits(90, &stats));
  // Leaves exactly the limit beyond the need and the slack, which is not enough. The counters are
  // shared with the call above, so a count of 1 also shows that the accepted fit counted nothing.
  disk.status.physDiskCapacityUsed = 100 * kGiB - (Need() + kPxdbPlacementSlack + 10 * kGiB);
  EXPECT_FALSE(Fits(90, &stats));
  EXPECT_EQ(stats.noSpace, 1U);
}

TEST_F(PolicyFit, NodeAndDiskMustHaveComponentsToSpare) {
  const struct {
    uint32_t nodeReserved;
    uint64_t diskMax;
    uint32_t diskComponents;
    bool fits;
  } cases[] = {
      {99, 0, 5000, true},  // A disk without a limit.
      {100, 0, 0, false},
      {0, 10, 9, true},
      {0, 10, 10, false},
  };
  // All three fields are set in each round, so no case inherits a value from the one before.
  for (const auto& c : cases) {
    node_->info.node.usage.componentsReserved = c.nodeReserved;
    disk_->info.disk->entry.maxComponents = c.diskMax;
    disk_->info.disk->usage.numTotalComponents = c.diskComponents;
    PxdbFilterStats stats{};
    EXPECT_EQ(Fits(100, &stats), c.fits) << c.nodeReserved << " reserved on the node";
    // The last case has an empty node and a full disk, and still expects nodeFull.
    EXPECT_EQ(stats.nodeFull, c.fits ? 0U : 1U);
  }
}

TEST_F(PolicyFit, TheReadCacheReservationMustFitOnTheCacheDisk) {
  PxdbDiskInfo& cache = *cache_->info.disk;  // 100 GiB.
  // Against 100 GiB, 60 GiB already reserved leaves exactly the 40 wanted, and one byte more
  // reserved refuses it.
  policy_.readCacheReservation = 40 * kGiB;
  const struct {
    uint64_t used;
    uint64_t reserved;
    bool allFlash;
    uint32_t health;
    bool fits;
    uint32_t PxdbFilterStats::*counter;
  } cases[] = {
      {0, 60 * kGiB, false, 0, true, nullptr},
      {0, 60 * kGiB + 1, false, 0, false, &PxdbFilterStats::noCacheSpace},
      {70 * kGiB, 0, false, 0, true, nullptr},  // Only the reservation counts once there is room.
      {100 * kGiB, 0, false, 0, false, nullptr},
      {0, 100 * kGiB, false, 0, false, nullptr},
      {100 * kGiB, 100 * kGiB, true, 0, true, nullptr},  // All-flash groups reserve no read cache.
      {0, 0, false, 0x1, false, &PxdbFilterStats::cacheDiskUnhealthy},
  };
  for (const auto& c : cases) {
    cache.status.capacityUsed = c.used;
    cache.usage.capacityReserved = c.reserved;
    cache.entry.isAllFlash = c.allFlash ? 1 : 0;
    cache_->health.healthFlags = c.health;
    PxdbFilterStats stats{};
    PxdbFilterStats expected{};
    // A null counter means that the refusal or fit must leave the statistics untouched. Comparing
    // the whole structure also catches a wrong counter being raised.
    if (c.counter != nullptr) {
      ++(expected.*c.counter);
    }
    EXPECT_EQ(Fits(100, &stats), c.fits) << c.used << " used, " << c.reserved << " reserved";
    EXPECT_EQ(std::memcmp(&stats, &expected, sizeof stats), 0)
        << c.used << " used, " << c.reserved << " reserved";
  }
  EXPECT_FALSE(Pxdb_PolicyFilter(store_.Handle(), &policy_, node_, disk_, nullptr, 100, nullptr))
      << "a reservation without a cache disk";
  // Without a reservation the cache disk is not looked at, so null is accepted.
  policy_.readCacheReservation = 0;
  EXPECT_TRUE(Pxdb_PolicyFilter(store_.Handle(), &policy_, node_, disk_, nullptr, 100, nullptr));
}

TEST_F(PolicyFit, ADiskIsUsableWhenItsNodeIsAvailable) {
  // Its owner is not in the store, which the last check of this test needs.
  store_.AddDisk(Uuid(kOrphanDisk), Uuid(kMissing), Uuid(kCache), 100 * kGiB);
  EXPECT_TRUE(Pxdb_IsDiskUsable(store_.Handle(), disk_, 0));

  node_->info.node.entry.flags = kPxdbNodeIsWitness;
  EXPECT_FALSE(Pxdb_IsDiskUsable(store_.Handle(), disk_, 0));
  // With the last argument set, a witness node's disk is accepted. The later checks pass 1 as
  // well, so their refusals have another cause.
  EXPECT_TRUE(Pxdb_IsDiskUsable(store_.Handle(), disk_, 1));
  node_->info.node.entry.flags = 0;

  node_->info.node.usage.componentsReserved = node_->info.node.usage.maxComponents;
  EXPECT_FALSE(Pxdb_IsDiskUsable(store_.Handle(), disk_, 1)) << "a full node";
  node_->info.node.usage.componentsReserved = 0;
  cache_->health.healthFlags = 0x8;
  EXPECT_FALSE(Pxdb_IsDiskUsable(store_.Handle(), disk_, 1)) << "an unhealthy cache disk";
  cache_->health.healthFlags = 0;
  EXPECT_FALSE(Pxdb_IsDiskUsable(store_.Handle(), node_, 1)) << "a node is no disk";

  Testing::LogCapture log;
  // The logged UUID is that of the disk, not of the node that could not be found.
  EXPECT_FALSE(Pxdb_IsDiskUsable(store_.Handle(), store_.Find(Uuid(kOrphanDisk)), 1));
  EXPECT_TRUE(log.Contains("Failed to retrive the disk owner: " + Uuid(kOrphanDisk).ToString() +
                           " with error: Not found"));
}

// Sets up two obstacles at a time to fix the order of the steps: health, decommissioning, fault
// domain, then room for components. Only the first obstacle met may be counted.
TEST_F(PolicyFit, NodeAvailabilityStepsCountWhatStopsThem) {
  PxdbNodeInfo& node = node_->info.node;
  const auto counted = [&](uint32_t PxdbFilterStats::*counter) {
    PxdbFilterStats stats{};
    PxdbFilterStats expected{};
    if (counter != nullptr) {
      ++(expected.*counter);
    }
    const bool available = Pxdb_AvailableNode(node_, &stats);
    EXPECT_EQ(std::memcmp(&stats, &expected, sizeof stats), 0);
    return available;
  };
  EXPECT_TRUE(counted(nullptr));
  node_->health.healthFlags = 0x1;
  node.decomState.decomState = 2;
  EXPECT_FALSE(counted(&PxdbFilterStats::nodeUnhealthy)) << "health is asked first";
  // The decommissioning state 2 set above is still there and now becomes the reason.
  node_->health.healthFlags = 0;
  EXPECT_FALSE(counted(&PxdbFilterStats::nodeDecommissioning));
  // States that are not active decommissioning, so the node stays available.
  for (const uint32_t state : {0U, 5U, 11U}) {
    node.decomState.decomState = state;
    EXPECT_TRUE(counted(nullptr)) << state;
  }
  const XeraUuid faultDomain = node.faultDomain.faultDomainId;
  node.faultDomain.faultDomainId = {};
  // The node is full as well, yet nothing is counted, which shows that the fault domain is asked
  // before the room.
  node.usage.componentsReserved = node.usage.maxComponents;
  EXPECT_FALSE(counted(nullptr)) << "a node without a fault domain is not counted";
  node.faultDomain.faultDomainId = faultDomain;
  EXPECT_FALSE(counted(&PxdbFilterStats::nodeFull));
  EXPECT_FALSE(Pxdb_AvailableNode(disk_, nullptr)) << "a disk is no node";
}

// The checks that take the lock themselves read the node and the cache disk in place while another thread
// replaces both again and again; a read outside the lock would meet a freed object.
TEST_F(PolicyFit, ChecksThatLockThemselvesReadObjectsThatAreBeingReplaced) {
  PxdbDiskInfo& info = *disk_->info.disk;
  info.entry.dedupScope = 1;  // So that the physical use reads the cache disk too.
  info.entry.logicalCapacity = info.entry.physDiskCapacity = 100 * kGiB;
  using ObjectPtr = std::unique_ptr<PxdbObject, decltype(&Pxdb_FreePxdbObject)>;
  // Pxdb_RetrieveEntry hands out a copy that the caller owns, unlike the read-only lookup, so the
  // smart pointer frees it.
  const auto copy = [&](uint64_t number) {
    PxdbObject* object = nullptr;
    const XeraUuid uuid = Uuid(number);
    EXPECT_EQ(Pxdb_RetrieveEntry(store_.Handle(), &uuid, &object), NUK_OK);
    return ObjectPtr(object, Pxdb_FreePxdbObject);
  };
  // The checks get private copies because the fixture's node_ and cache_ pointers go stale once
  // the writer replaces those objects. The disk is not replaced, so `info` stays valid.
  const ObjectPtr disk = copy(kDisk);
  const ObjectPtr node = copy(kNode);
  const ObjectPtr cache = copy(kCache);

  const auto checks = [&] {
    const bool usable = Pxdb_IsDiskUsable(store_.Handle(), disk.get(), 1);
    const bool fits =
        Pxdb_PolicyFilter(store_.Handle(), &policy_, node.get(), disk.get(), cache.get(), 100, nullptr);
    return std::make_pair(usable, fits);
  };
  // Establishes that everything fits before the race starts, so the same answer at the end means
  // something.
  ASSERT_EQ(checks(), std::make_pair(true, true));

  const Testing::LogCapture log;  // The node is missing for a moment during each replacement.
  std::atomic<bool> reading{false};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // `reading` is set after the first round of checks, so the replacements cannot all be over
    // before the reader has begun.
    while (!reading) {
      std::this_thread::yield();  // The replacements are to meet the reads.
    }
    // Every other round makes both unhealthy; the last leaves them healthy.
    for (uint32_t round = 0; round < 2000; ++round) {
      for (const uint64_t number : {kNode, kCache}) {
        ObjectPtr fresh = copy(number);
        // Round 0 stores 1 and round 1 stores 0. The last round, 1999, gives 2000 % 2 = 0, so the
        // number of rounds must stay even for the final check to hold.
        fresh->health.healthFlags = (round + 1) % 2;
        if (Pxdb_UpdateEntry(store_.Handle(), fresh.get()) == NUK_OK) {
          // After a successful update the store owns the object; otherwise the smart pointer frees
          // it.
          fresh.release();
        }
      }
    }
    done = true;
  });
  while (!done) {
    // The answers depend on timing here and are ignored; what counts is that the reads meet live
    // objects.
    checks();
    reading = true;
  }
  // Joined before the final check, so no replacement is still under way.
  writer.join();
  EXPECT_EQ(checks(), std::make_pair(true, true)) << "the objects as the last replacement left them";
}

// Walks through states 0 to 12: 1 to 4 and 7 to 10 are active, 6 counts as complete, and 0, 5, 11
// and 12 are neither.
TEST(DecommissioningStates, ActiveAndCompleteAreTheirOwnSets) {
  Testing::PlacementStore store;
  PxdbObject* node = store.AddNode(Uuid(1));
  PxdbObject* disk = store.AddDisk(Uuid(2), Uuid(1), {}, kGiB);
  PxdbObject* component = store.AddComponent(Uuid(3), Uuid(2), kGiB);
  for (uint32_t state = 0; state <= 12; ++state) {
    const bool active = (state >= 1 && state <= 4) || (state >= 7 && state <= 10);
    node->info.node.decomState.decomState = state;
    disk->info.disk->decomState.decomState = state;
    for (const PxdbObject* object :
         {static_cast<const PxdbObject*>(node), static_cast<const PxdbObject*>(disk)}) {
      EXPECT_EQ(Pxdb_IsDecomActive(object), active) << state;
      EXPECT_EQ(Pxdb_IsDecomActiveOrComplete(object), active || state == 6) << state;
    }
  }
  // The marker for no state is not active, yet it belongs to the wider set, so the two functions
  // disagree on it as they do on state 6.
  node->info.node.decomState.decomState = kPxdbNoDecomState;
  EXPECT_FALSE(Pxdb_IsDecomActive(node));
  EXPECT_TRUE(Pxdb_IsDecomActiveOrComplete(node)) << "a node whose decommissioning entry is gone";
  // A component is in neither set, whatever its node and disk say.
  EXPECT_FALSE(Pxdb_IsDecomActiveOrComplete(component));
}

TEST(KernelOption, ReadsTheIntegerOptionNodeEndToEnd) {
  Testing::TempRoot root;
  Testing::LogCapture log;
  uint32_t value = 0;
  ASSERT_EQ(PxdbReadQsnConfigOptionIntValue("PraxDedupRatio", &value), NUK_OK);
  EXPECT_EQ(value, 100U) << "the kernel's default";
  // The trailing newline is part of the test: the value must still parse as 250.
  Testing::WriteFile("/var/run/drumel/qsn/config/XERA/intOpts/PraxDedupRatio", "250\n");
  ASSERT_EQ(PxdbReadQsnConfigOptionIntValue("PraxDedupRatio", &value), NUK_OK);
  EXPECT_EQ(value, 250U);
  EXPECT_EQ(log.Lines().size(), 0U);

  // A recognisable value, to show that a failed read leaves the output alone.
  value = 7;
  EXPECT_EQ(PxdbReadQsnConfigOptionIntValue("NoSuchOption", &value), NUK_NOT_FOUND);
  EXPECT_EQ(value, 7U);
  EXPECT_TRUE(log.Contains("Failed to QSN_Get '/config/XERA/intOpts/NoSuchOption' (0xb): Not found\n"));

  // The option exists, so the refusal comes from the injected lookup failure, which surfaces as
  // NUK_NOT_FOUND.
  Platform::Faults::Fail("pendra.QSN_ChildNodeLookup", 1, kQsnBadNode);
  EXPECT_EQ(PxdbReadQsnConfigOptionIntValue("PraxDedupRatio", &value), NUK_NOT_FOUND);
  EXPECT_TRUE(log.Contains("Failed to lookup qsn '/config/XERA/intOpts/PraxDedupRatio': Not found\n"));

  // A failed allocation must keep its own status and not be reported as a missing option.
  Platform::Faults::Fail("pendra.QSN_ParamListCreate");
  EXPECT_EQ(PxdbReadQsnConfigOptionIntValue("PraxDedupRatio", &value), NUK_NO_MEMORY);
  EXPECT_TRUE(log.Contains("Failed to QSN_Get '/config/XERA/intOpts/PraxDedupRatio' (0xb): "));
}

}  // namespace
