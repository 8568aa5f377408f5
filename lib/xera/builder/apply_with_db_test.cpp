/*
 * Checks XeraConfig_ApplyPolicyWithDbUpdate, which spreads an address space, capacity bounds and a
 * read cache over the components of a tree, against byte-exact sizes and log texts. The first
 * tests pass neither a database nor an update function, so they see the arithmetic alone. The
 * PlacedComponents tests add both: the fixture stores one host with its disks, a test alters those
 * records, Apply() builds a fresh mirror and runs the policy, and Update() records its calls. The
 * walk finishes one component before the next, so the recorded calls show how far it came.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builder/builder.h"
#include "builder/child_edits.h"
#include "builder_fixture.h"
#include "testing/support.h"
#include "xera_pxdb_store.h"

namespace {

using BuilderTesting::AddGroup;
using BuilderTesting::Components;
using BuilderTesting::GroupTree;
using BuilderTesting::HeapPool;
using BuilderTesting::kGiB;
using BuilderTesting::kKiB;
using BuilderTesting::kMiB;
using BuilderTesting::PoolTree;
using BuilderTesting::ProvisionedPolicy;
using BuilderTesting::Sized;
using BuilderTesting::SizesOf;
using BuilderTesting::Store;
using Testing::Uuid;
using enum XeraZobNodeType;

// One row of the sizing table. Tree and policy are functions, so a row builds its own when its
// turn comes; sizes holds the expected components in walk order.
struct PlacedCase {
  const char* name;
  std::function<PoolTree()> tree;
  std::function<void(XeraConfigurationPolicy&)> policy;
  uint64_t addressSpace;
  std::vector<Sized> sizes;
};

PoolTree Striped(XeraZobNodeType type, uint32_t members, uint64_t blockSize) {
  PoolTree root = GroupTree(type, members);
  // The group hangs under a Configuration root, so the block size goes to the root's first child.
  XeraConfig_FirstChild(root.get())->stripe.stripeBlockSize = blockSize;
  return root;
}

// Without an update function nothing is asked of the database. Provisioning and classes stay as they are.
TEST(ApplyPolicyWithDbUpdate, SizesPlacedComponentsByTheirShare) {
  const std::vector<PlacedCase> cases = {
      {"mirrors",
       [] { return GroupTree(kRaid1, 2); },
       [](XeraConfigurationPolicy& p) {
         p.proportionalCapacity = {50, 100};
       },
       10 * kGiB,
       {{10 * kGiB, 5 * kGiB, 10 * kGiB, 0}, {10 * kGiB, 5 * kGiB, 10 * kGiB, 0}}},
      {"stripes keep their block size",
       [] { return Striped(kRaid0, 3, 2 * kMiB); },
       [](XeraConfigurationPolicy& p) {
         // The low bound is 6 of 10 MiB, or 60%. Five blocks of 2 MiB go to three members as 2, 2
         // and 1, and 60% of 4 and 2 MiB is 2516582.4 and 1258291.2, which round up to the sizes
         // below.
         p.capacity = {6 * kMiB, 10 * kMiB};
       },
       10 * kMiB,
       {{4 * kMiB, 2516583, 4 * kMiB, 0},
        {4 * kMiB, 2516583, 4 * kMiB, 0},
        {2 * kMiB, 1258292, 2 * kMiB, 0}}},
      // The bounds of a parity member stay within its share.
      {"a RAID_5 group",
       [] { return Striped(kRaid5, 4, kMiB); },
       [](XeraConfigurationPolicy& p) {
         // Low is 3 of 3.5 MiB, or 85.7%, and 901776 is 86% of 1 MiB rounded up: the expected
         // sizes follow from a whole percentage. The first 3 MiB of data and their parity put one
         // block on each of the four members; the last 512 KiB and their parity add half a block
         // to two of them.
         p.capacity = {3 * kMiB, 7 * kMiB};
       },
       3 * kMiB + 512 * kKiB,
       {{kMiB, 901776, kMiB, 0},
        {kMiB, 901776, kMiB, 0},
        {kMiB + 512 * kKiB, 1352664, kMiB + 512 * kKiB, 0},
        {kMiB + 512 * kKiB, 1352664, kMiB + 512 * kKiB, 0}}},
      {"a concatenation is left alone",
       [] { return GroupTree(kConcatenation, 2); },
       [](XeraConfigurationPolicy& p) {
         p.proportionalCapacity = {50, 100};
       },
       kGiB,
       {{0, 0, 0, 0}, {0, 0, 0, 0}}},
      // Unlike the first pass, a RAID_F shares the read cache as mirrors do.
      {"RAID_F members share the read cache",
       [] { return GroupTree(kRaidF, 2); },
       [](XeraConfigurationPolicy& p) { p.cacheReservation = 20000; },
       100 * kGiB,
       {{100 * kGiB, 0, 100 * kGiB, kGiB + 1}, {100 * kGiB, 0, 100 * kGiB, kGiB + 1}}},
  };
  for (const PlacedCase& c : cases) {
    SCOPED_TRACE(c.name);
    PoolTree root = c.tree();
    XeraConfigurationPolicy policy = ProvisionedPolicy(c.policy);
    // The pointer for the changed flag is null here as well, so sizing has to work without it.
    XeraConfig_ApplyPolicyWithDbUpdate(nullptr, nullptr, &policy, c.addressSpace, root.get(), nullptr,
                                       nullptr);
    EXPECT_EQ(SizesOf(root.get()), c.sizes);
  }
}

TEST(ApplyPolicyWithDbUpdate, AStripeWithoutABlockSizeEndsTheWalk) {
  Testing::LogCapture log;
  for (const XeraZobNodeType type : {kRaid0, kRaid5, kRaid6}) {
    PoolTree root = Striped(type, 3, uint64_t{1} << 32);  // No low 32 bits, which a parity group uses.
    if (type == kRaid0) {
      XeraConfig_FirstChild(root.get())->stripe.stripeBlockSize = 0;
    }
    XeraConfigurationPolicy policy{};
    policy.proportionalCapacity = {50, 100};
    // Starts as true, so that the check below proves that the call itself clears the flag.
    bool changed = true;
    XeraConfig_ApplyPolicyWithDbUpdate(nullptr, nullptr, &policy, kGiB, root.get(), &changed, nullptr);
    EXPECT_FALSE(changed);
    EXPECT_EQ(SizesOf(root.get())[0].addressSpace, 0U);
  }
  // The capture spans the loop, which gives one message for each of the three types.
  EXPECT_EQ(log.Count("Finalization callback failed: "), 3U);
}

// One host with a hybrid disk group: a cache disk and the disks of components 1 and 2.
class PlacedComponents : public ::testing::Test {
 protected:
  // GroupTree puts component 1 on disk 101 and component 2 on disk 102, so the two data disks must
  // keep these numbers for the walk to find them.
  static constexpr uint64_t kHost = 1000, kCacheDisk = 900, kFirstDisk = 101, kSecondDisk = 102;

  PlacedComponents() {
    PxdbObject* host = store_.AddNode(Uuid(kHost), Uuid(1001));
    host->info.node.usage.maxComponents = 100;
    // The cache disk names no cache disk of its own. The data disks below name it, which ties a
    // component's disk to the SSD that holds its read cache.
    PxdbObject* cache = store_.AddDisk(Uuid(kCacheDisk), Uuid(kHost), XeraUuid{});
    cache->info.disk->entry.isSsd = 1;
    cache->info.disk->entry.capacity = 100 * kGiB;
    for (const uint64_t disk : {kFirstDisk, kSecondDisk}) {
      store_.AddDisk(Uuid(disk), Uuid(kHost), Uuid(kCacheDisk))->info.disk->entry.capacity = 100 * kGiB;
    }
    policy_.proportionalCapacity = {50, 100};
    policy_.cacheReservation = 10000;
    calls_ = &calls;
  }
  ~PlacedComponents() override { calls_ = nullptr; }

  // Gives write access to a stored disk: the object is const, but info.disk is a pointer, so edits
  // reach the database's own record. The disk must exist, because a failed EXPECT_EQ does not stop
  // the dereference after it.
  PxdbDiskInfo& Disk(uint64_t number) {
    const XeraUuid uuid = Uuid(number);
    const PxdbObject* stored = nullptr;
    EXPECT_EQ(Pxdb_RetrieveEntryReadOnly(store_.Handle(), &uuid, &stored), NUK_OK);
    return *stored->info.disk;
  }

  // Applies the policy to a mirror of components 1 and 2 of 10 GiB.
  void Apply() {
    // The tree is new on each run, while calls, log_ and changed_ carry over from an earlier run
    // in the same test. Clear calls before checking those of a second run.
    tree_ = GroupTree(kRaid1, 2);
    XeraConfig_ApplyPolicyWithDbUpdate(nullptr, store_.Handle(), &policy_, 10 * kGiB, tree_.get(), &changed_,
                                       Update);
  }

  // The index counts from 0 in walk order, so SizeOf(1) is component 2.
  Sized SizeOf(uint32_t component) { return SizesOf(tree_.get()).at(component); }

  // The update function's calls as "<component> <phase>".
  static NUK_ReturnStatus Update(XeraZobConfigNode* component, PxdbHandle* /*db*/,
                                 XeraConfigDbUpdatePhase phase) {
    calls_->push_back(std::to_string(component->uuid.bytes[15]) + " " +
                      std::to_string(static_cast<int>(phase)));
    return calls_->size() == failAt_ ? NUK_ABORTED : NUK_OK;
  }

  // Update() is passed as a plain function without a context argument, so it reaches the running
  // test's calls through this pointer, set by the constructor and cleared by the destructor.
  static inline std::vector<std::string>* calls_ = nullptr;
  // Which call to refuse, counted from 1 because Update() appends before it compares; 0 matches
  // none. Being static, it outlives a test, so whoever sets it must put back 0.
  static inline size_t failAt_ = 0;

  Store store_;
  XeraConfigurationPolicy policy_{};
  PoolTree tree_;
  bool changed_ = false;
  std::vector<std::string> calls;
  Testing::LogCapture log_;
  // Each mirror holds the full 10 GiB with a low bound of 50%. The cache reservation of 10000
  // works out as millionths: 1% of 10 GiB is 107374182.4 bytes, half of that is 53687091.2, and
  // the expected share is the next whole byte.
  const Sized sized_{10 * kGiB, 5 * kGiB, 10 * kGiB, 53687092};
};

TEST_F(PlacedComponents, AsksBeforeResizingAndAfterTheSpaceCheck) {
  Apply();
  EXPECT_EQ(calls, (std::vector<std::string>{"1 0", "1 1", "2 0", "2 1"}));
  EXPECT_EQ(SizeOf(0), sized_);
  EXPECT_EQ(SizeOf(1), sized_);
  EXPECT_TRUE(changed_);
}

TEST_F(PlacedComponents, ADiskOneByteShortEndsTheWalk) {
  // The larger of used and reserved counts: 100 GiB less 95 GiB and one byte leaves 5368709119,
  // one short of the 5 GiB low bound.
  Disk(kSecondDisk).status.capacityUsed = 95 * kGiB + 1;
  Disk(kSecondDisk).usage.capacityReserved = 90 * kGiB;
  Apply();
  EXPECT_TRUE(log_.Contains("Disk" + Uuid(kSecondDisk).ToString() +
                            " doesn't have enough space for capacity reservation \n"));
  EXPECT_TRUE(log_.Contains("Available capacity is 5368709119 and required is 5368709120"));
  EXPECT_EQ(calls, (std::vector<std::string>{"1 0", "1 1", "2 0"}));
  // The component was resized before its disk was checked.
  EXPECT_EQ(SizeOf(1), sized_);
}

TEST_F(PlacedComponents, AnOverfullDiskHasNoRoom) {
  // More is reserved than the disk holds, so an unsigned subtraction would wrap to a huge value;
  // the message has to show 0.
  Disk(kFirstDisk).usage.capacityReserved = 101 * kGiB;
  Apply();
  EXPECT_TRUE(log_.Contains("Available capacity is 0 and required is 5368709120"));

  // A deduplicated disk also needs physical room.
  Disk(kFirstDisk).usage.capacityReserved = 0;
  Disk(kFirstDisk).entry.dedupScope = 2;
  // The logical side now has 100 GiB free, so the 4 GiB in the message can come only from the
  // physical capacity.
  Disk(kFirstDisk).entry.physDiskCapacity = 4 * kGiB;
  Apply();
  EXPECT_TRUE(log_.Contains("Available capacity is 4294967296 and required is 5368709120"));
}

TEST_F(PlacedComponents, AHybridCacheDiskNeedsRoomForTheReadCache) {
  // Leaves 53687091 bytes free, one less than a component's share of the read cache.
  Disk(kCacheDisk).usage.capacityReserved = 100 * kGiB - 53687091;
  Apply();
  EXPECT_TRUE(
      log_.Contains("SSD " + Uuid(kCacheDisk).ToString() +
                    " does not have enough space to support the cache           reservation changes"));
  EXPECT_TRUE(log_.Contains("Available SSD space is 53687091 and required is 53687092"));
  EXPECT_EQ(calls, (std::vector<std::string>{"1 0"}));

  // The cache disk is as full as before, yet both components pass: with all flash, the read cache
  // asks for no room.
  Disk(kCacheDisk).entry.isAllFlash = 1;
  calls.clear();
  Apply();
  EXPECT_EQ(calls.size(), 4U);
}

TEST_F(PlacedComponents, AnUnusableDiskEndsTheWalk) {
  Disk(kFirstDisk).decomState.decomState = 1;
  Apply();
  EXPECT_TRUE(log_.Contains("Disk" + Uuid(kFirstDisk).ToString() + " is currently unavailable"));
  // Phase 0 was asked and phase 1 was not, so the disk's state is examined between the two.
  EXPECT_EQ(calls, (std::vector<std::string>{"1 0"}));
}

TEST_F(PlacedComponents, DisksThatAreNotInTheDatabaseEndTheWalk) {
  const XeraUuid cacheDisk = Uuid(kCacheDisk), firstDisk = Uuid(kFirstDisk);
  // The cache disk goes first because its lookup starts from the data disk's entry; without disk
  // 101 the walk would end before reaching it.
  ASSERT_EQ(Pxdb_DeleteEntry(store_.Handle(), &cacheDisk), NUK_OK);
  Apply();
  EXPECT_TRUE(
      log_.Contains("Failed to retrieve the SSD entry for disk" + Uuid(kFirstDisk).ToString() + "\n"));

  ASSERT_EQ(Pxdb_DeleteEntry(store_.Handle(), &firstDisk), NUK_OK);
  calls.clear();
  Apply();
  EXPECT_TRUE(
      log_.Contains("Failed to retrieve the disk entry for component" + Uuid(kFirstDisk).ToString() + "\n"));
  // The component's disk is looked up before phase 0 and before any resizing, so neither has
  // happened.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(SizeOf(0).addressSpace, 0U);
}

TEST_F(PlacedComponents, TheUpdateFunctionCanRefuseAComponent) {
  // The third call is phase 0 of component 2, which therefore keeps its zero size.
  failAt_ = 3;
  Apply();
  failAt_ = 0;
  EXPECT_TRUE(log_.Contains("PRAXConfigDbUpdate returned with status: "));
  EXPECT_EQ(calls, (std::vector<std::string>{"1 0", "1 1", "2 0"}));
  EXPECT_EQ(SizeOf(1).addressSpace, 0U);
  // Component 1 was already resized when the refusal came, and the flag still reports that.
  EXPECT_TRUE(changed_);
}

}  // namespace
