// The UUID list against a vector that models it, and its growth, copies and refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/faults.h"
#include "policy/uuid_list.h"
#include "testing/support.h"

namespace {

namespace Faults = Platform::Faults;
using Testing::Uuid;

// The start shared by the pool's fault points that the tests fail by name, such as the one for
// allocate.
constexpr char kPoolPoints[] = "pendra.MemPool.";

// Gives each test a pool and two empty lists. The destructor frees both lists while the pool still
// exists, so a test must leave each of them either empty or holding an array from this pool.
class UuidListTest : public testing::Test {
 protected:
  UuidListTest() { EXPECT_TRUE(MemPool_InitOnStdHeap(&pool_)); }
  ~UuidListTest() override {
    XeraConfigUuidList_Free(&pool_, &list_);
    XeraConfigUuidList_Free(&pool_, &other_);
  }

  std::vector<XeraUuid> Contents(const XeraConfigUuidList& list) const { return {list.begin(), list.end()}; }
  // Adds Uuid(first) up to Uuid(first + count - 1), none of which may be in the list yet. A failed
  // assertion ends only this helper, not the test that called it.
  void Fill(XeraConfigUuidList* list, uint64_t first, uint64_t count) {
    for (uint64_t i = first; i < first + count; ++i) {
      ASSERT_EQ(XeraConfigUuidList_Add(&pool_, list, Uuid(i)), NUK_OK);
    }
  }

  MemPool pool_;
  XeraConfigUuidList list_{};
  XeraConfigUuidList other_{};
};

// Two steps in three add and one removes, over 150 values. The size therefore settles near 100,
// where 2/3 of the 50 absent values balances 1/3 of the 100 present ones, and the list gets past
// its first 64 slots.
TEST_F(UuidListTest, BehavesAsAnOrderedSet) {
  std::mt19937_64 random(Testing::Seed());
  std::vector<XeraUuid> model;
  for (int step = 0; step < 5000; ++step) {
    const XeraUuid uuid = Uuid(random() % 150);
    const bool present = std::find(model.begin(), model.end(), uuid) != model.end();
    ASSERT_EQ(XeraConfigUuidList_Contains(&list_, uuid), present);
    if (random() % 3 != 0) {
      ASSERT_EQ(XeraConfigUuidList_Add(&pool_, &list_, uuid), present ? NUK_EXISTS : NUK_OK);
      if (!present) {
        model.push_back(uuid);
      }
    } else {
      ASSERT_EQ(XeraConfigUuidList_Remove(&list_, uuid), present ? NUK_OK : NUK_NOT_FOUND);
      std::erase(model, uuid);
    }
    ASSERT_EQ(Contents(list_), model) << "step " << step;
    // Holds because this list starts empty and grows only when full; a list made by copying would
    // not keep to it.
    ASSERT_EQ(list_.capacity % kXeraUuidListGrowth, 0U);
  }
}

TEST_F(UuidListTest, GrowsBySixtyFourSlotsAndNeverShrinks) {
  EXPECT_EQ(XeraConfigUuidList_Add(nullptr, &list_, Uuid(0)), NUK_NO_MEMORY);
  EXPECT_EQ(list_.uuids, nullptr);
  Fill(&list_, 0, 64);
  EXPECT_EQ(list_.capacity, 64U);
  // All 64 slots are taken, so the 65th UUID needs the pool; the next line adds the same UUID with
  // one.
  EXPECT_EQ(XeraConfigUuidList_Add(nullptr, &list_, Uuid(64)), NUK_NO_MEMORY);
  Fill(&list_, 64, 1);
  EXPECT_EQ(list_.capacity, 128U);
  EXPECT_EQ(list_.count, 65U);
  for (uint64_t i = 0; i < 65; ++i) {
    EXPECT_EQ(list_.uuids[i], Uuid(i));
  }
  // The UUID is found before any room is sought, so the null pool does not matter.
  EXPECT_EQ(XeraConfigUuidList_AddIfAbsent(nullptr, &list_, Uuid(3)), NUK_OK);
  EXPECT_EQ(list_.count, 65U);
  // Each pass removes the first UUID, so all those behind it shift every time.
  for (uint64_t i = 0; i < 65; ++i) {
    ASSERT_EQ(XeraConfigUuidList_Remove(&list_, Uuid(i)), NUK_OK);
  }
  EXPECT_EQ(list_.capacity, 128U);
  EXPECT_EQ(XeraConfigUuidList_Remove(&list_, Uuid(0)), NUK_NOT_FOUND);
}

TEST_F(UuidListTest, AFailedGrowthLeavesTheListAsItWas) {
  Fill(&list_, 0, 64);
  XeraUuid* const array = list_.uuids;
  Faults::Fail("pendra.MemPool.reallocate");
  EXPECT_EQ(XeraConfigUuidList_Add(&pool_, &list_, Uuid(64)), NUK_NO_MEMORY);
  // The old array must still belong to the list, since the destructor frees it through this
  // pointer.
  EXPECT_EQ(list_.uuids, array);
  EXPECT_EQ(list_.capacity, 64U);
  EXPECT_EQ(list_.count, 64U);
}

TEST_F(UuidListTest, AddAllSkipsWhatIsThereAndStopsAtAFailure) {
  Fill(&list_, 0, 3);
  // Every UUID is found in the list itself, so nothing is added and the array cannot move during
  // the loop.
  EXPECT_EQ(XeraConfigUuidList_AddAll(&pool_, &list_, &list_), NUK_OK);
  EXPECT_EQ(list_.count, 3U);
  EXPECT_EQ(XeraConfigUuidList_AddAll(&pool_, &list_, &other_), NUK_OK);

  // UUIDs 2 to 71, of which only 2 is in the list already.
  Fill(&other_, 2, 70);
  // With no pool, 3 to 63 fill the 61 free slots and 64 is refused. The second call skips all of
  // those and adds 64 to 71, which makes 72.
  EXPECT_EQ(XeraConfigUuidList_AddAll(nullptr, &list_, &other_), NUK_NO_MEMORY);
  EXPECT_EQ(list_.count, 64U);  // Up to the first full slot.
  EXPECT_EQ(XeraConfigUuidList_AddAll(&pool_, &list_, &other_), NUK_OK);
  EXPECT_EQ(list_.count, 72U);
  for (uint64_t i = 0; i < 72; ++i) {
    EXPECT_EQ(list_.uuids[i], Uuid(i));
  }
}

TEST_F(UuidListTest, CopiesHaveNoSpareRoomAndAnEmptyOneAllocatesNothing) {
  other_ = {reinterpret_cast<XeraUuid*>(8), 4, 0};  // Whatever was there is overwritten, not freed.
  EXPECT_EQ(XeraConfigUuidList_Copy(&pool_, &other_, &list_), NUK_OK);
  EXPECT_EQ(other_.uuids, nullptr);
  EXPECT_EQ(other_.capacity, 0U);
  EXPECT_EQ(other_.count, 0U);
  // Counts from the start of the test: the list copied from is still empty, so nothing has needed
  // the pool.
  EXPECT_EQ(Faults::Calls(kPoolPoints), 0U);

  Fill(&list_, 0, 5);
  EXPECT_EQ(XeraConfigUuidList_Copy(&pool_, &other_, &list_), NUK_OK);
  EXPECT_EQ(other_.capacity, 5U);
  EXPECT_EQ(Contents(other_), Contents(list_));
  // Separate arrays, as the destructor frees each list on its own.
  EXPECT_NE(other_.uuids, list_.uuids);

  XeraConfigUuidList failed{};
  Faults::Fail("pendra.MemPool.allocate");
  EXPECT_EQ(XeraConfigUuidList_Copy(&pool_, &failed, &list_), NUK_NO_MEMORY);
  EXPECT_EQ(failed.uuids, nullptr);
  EXPECT_EQ(failed.count, 0U);
}

TEST_F(UuidListTest, RemovingKeepsTheOrderAndRemoveAllAnswersForTheLast) {
  Fill(&list_, 0, 5);
  ASSERT_EQ(XeraConfigUuidList_Remove(&list_, Uuid(0)), NUK_OK);
  ASSERT_EQ(XeraConfigUuidList_Remove(&list_, Uuid(4)), NUK_OK);
  EXPECT_EQ(Contents(list_), (std::vector<XeraUuid>{Uuid(1), Uuid(2), Uuid(3)}));

  Fill(&other_, 1, 1);
  Fill(&other_, 9, 1);
  // The list to remove holds 1 and then 9. 1 is found and 9 is not, so the answer is that of 9,
  // although the list did change.
  EXPECT_EQ(XeraConfigUuidList_RemoveAll(&list_, &other_), NUK_NOT_FOUND);
  EXPECT_EQ(Contents(list_), (std::vector<XeraUuid>{Uuid(2), Uuid(3)}));
  XeraConfigUuidList none{};
  EXPECT_EQ(XeraConfigUuidList_RemoveAll(&list_, &none), NUK_OK);
  EXPECT_EQ(XeraConfigUuidList_Remove(&none, Uuid(2)), NUK_NOT_FOUND);
  EXPECT_FALSE(XeraConfigUuidList_Contains(&none, Uuid(2)));
  EXPECT_EQ(XeraConfigUuidList_RemoveAll(&list_, &list_), NUK_OK);
  // Only the count is reset; the array stays with the list for the destructor to free.
  EXPECT_EQ(list_.count, 0U);
}

}  // namespace
