/*
 * Builds small configuration trees with the fixture's helpers, edits them through the child and
 * point-fix functions, and compares the resulting RAID_1 records entry by entry. An entry packs
 * two mirror positions, the high half for the mirror that fixes this one and the low half for the
 * one it fixes, so the expected hex values show both the pairing and the renumbering. The trees
 * are held by owning pointers, and a detached node gets an owner of its own. Tests that need an
 * allocation to fail arm a named fault just before the call and reset the faults at the end,
 * because that state is shared by the tests of the process.
 */
#include "builder/child_edits.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/faults.h"
#include "builder_fixture.h"

namespace {

using BuilderTesting::HeapPool;
using BuilderTesting::ListOf;
using BuilderTesting::NewComponent;
using BuilderTesting::NewGroup;
using BuilderTesting::NewNode;
using BuilderTesting::SetList;
using enum XeraZobNodeType;
using Entries = std::vector<uint32_t>;

// A RAID_1 of as many mirrors as `entries` has, with that point-fix record.
XeraConfigTreePtr Mirrors(std::initializer_list<uint32_t> entries) {
  // The group starts with one child for each entry, so record and children agree before the edit
  // under test.
  XeraConfigTreePtr raid1(NewGroup(kRaid1, static_cast<uint32_t>(entries.size())));
  SetList(&raid1->raid1.pointFixTargets, entries);
  return raid1;
}

Entries Record(const XeraZobConfigNode* raid1) { return ListOf(raid1->raid1.pointFixTargets); }

// `removed` counts in the positions of `before`, while the halves in `after` use the positions
// that hold once the child is gone.
struct RemovalCase {
  Entries before;
  uint32_t removed;
  Entries after;
};

TEST(ChildEdits, RemovingAMirrorDropsItsEntryAndRenumbersThePairs) {
  // In the first case mirror 1 goes, so mirror 2 becomes mirror 1 and the low half of 0xFFFF0002
  // drops to 0001. The entry 0x0000FFFF names mirror 0, which lies below the gap, and keeps its
  // number. When either half of the pair goes, as in the next two cases, the survivor's entry
  // becomes 0xFFFFFFFF rather than naming a mirror that has left.
  const std::vector<RemovalCase> cases = {
      // Mirror 0 fixes mirror 2.
      {{0xFFFF0002, 0xFFFFFFFF, 0x0000FFFF}, 1, {0xFFFF0001, 0x0000FFFF}},
      {{0xFFFF0002, 0xFFFFFFFF, 0x0000FFFF}, 0, {0xFFFFFFFF, 0xFFFFFFFF}},
      {{0xFFFF0002, 0xFFFFFFFF, 0x0000FFFF}, 2, {0xFFFFFFFF, 0xFFFFFFFF}},
      // Unset entries come out without a pair; mirror 3 fixed mirror 2 and keeps doing so.
      {{0, 0, 0xFFFF0003, 0x0002FFFF}, 0, {0xFFFFFFFF, 0xFFFF0002, 0x0001FFFF}},
  };
  for (const RemovalCase& c : cases) {
    SCOPED_TRACE(c.removed);
    XeraConfigTreePtr raid1(NewGroup(kRaid1, static_cast<uint32_t>(c.before.size())));
    raid1->raid1.pointFixTargets.count = static_cast<uint32_t>(c.before.size());
    // Mirrors takes an initializer list, which a vector known only at run time cannot supply, so
    // the record is filled by hand. The array belongs to the node from here on.
    raid1->raid1.pointFixTargets.weights = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * c.before.size()));
    std::copy(c.before.begin(), c.before.end(), raid1->raid1.pointFixTargets.weights);
    // Removal detaches the child without freeing it, so the test holds it here, inspects its links
    // afterwards and frees it at the end of the round.
    XeraConfigTreePtr removed(XeraConfig_ChildAt(raid1.get(), c.removed));

    ASSERT_EQ(XeraConfig_RemoveChildNode(HeapPool(), removed.get()), NUK_OK);
    EXPECT_EQ(Record(raid1.get()), c.after);
    EXPECT_EQ(removed->parent, nullptr);
    EXPECT_TRUE(removed->siblings.IsEmpty());
    EXPECT_EQ(XeraConfig_CountChildren(&raid1->children), c.after.size());
  }
}

TEST(ChildEdits, RemovingTheLastMirrorFreesTheRecord) {
  XeraConfigTreePtr raid1 = Mirrors({0xFFFFFFFF});
  XeraConfigTreePtr only(XeraConfig_ChildAt(raid1.get(), 0));
  ASSERT_EQ(XeraConfig_RemoveChildNode(HeapPool(), only.get()), NUK_OK);
  // A record for no mirrors is a null array with count 0, not an empty allocation.
  EXPECT_EQ(raid1->raid1.pointFixTargets.weights, nullptr);
  EXPECT_EQ(raid1->raid1.pointFixTargets.count, 0U);
}

TEST(ChildEdits, AppendingAMirrorGivesItAnEntryWithoutAPair) {
  XeraConfigTreePtr raid1 = Mirrors({0, 0xFFFF0002, 0x0001FFFF});
  ASSERT_EQ(XeraConfig_AddChildNode(HeapPool(), raid1.get(), NewNode(kComponent)), NUK_OK);
  // The append also rewrites the unset first entry, 0, as 0xFFFFFFFF. The pair of mirrors 1 and 2
  // keeps its numbers, since appending moves no position.
  EXPECT_EQ(Record(raid1.get()), (Entries{0xFFFFFFFF, 0xFFFF0002, 0x0001FFFF, 0xFFFFFFFF}));

  // A RAID_1 without a record gets one.
  XeraConfigTreePtr bare(NewGroup(kRaid1, 1));
  ASSERT_EQ(XeraConfig_AddChildNode(HeapPool(), bare.get(), NewNode(kComponent)), NUK_OK);
  // The new record covers the mirror that was already there as well as the appended one.
  EXPECT_EQ(Record(bare.get()), (Entries{0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST(ChildEdits, OtherParentsOnlyLinkAndUnlink) {
  XeraConfigTreePtr stripe(NewGroup(kRaid0, 2));
  XeraZobConfigNode* added = NewNode(kComponent);
  ASSERT_EQ(XeraConfig_AddChildNode(HeapPool(), stripe.get(), added), NUK_OK);
  EXPECT_EQ(XeraConfig_ChildIndex(stripe.get(), added), 2U);
  EXPECT_EQ(added->parent, stripe.get());
  // Only a RAID_1 keeps a record by position; the append must leave the attributes of a stripe
  // alone.
  EXPECT_EQ(stripe->stripe.stripeBlockSize, 0U);

  XeraConfigTreePtr first(XeraConfig_ChildAt(stripe.get(), 0));
  ASSERT_EQ(XeraConfig_RemoveChildNode(HeapPool(), first.get()), NUK_OK);
  // The added child moves from position 2 to 1 once the first one is gone.
  EXPECT_EQ(XeraConfig_ChildIndex(stripe.get(), added), 1U);
  // A node without a parent is left as it is.
  EXPECT_EQ(XeraConfig_RemoveChildNode(HeapPool(), first.get()), NUK_OK);
}

TEST(ChildEdits, ARecordThatCannotBeReallocatedIsStillRenumbered) {
  Platform::Faults::Reset();
  XeraConfigTreePtr raid1 = Mirrors({0xFFFF0002, 0xFFFFFFFF, 0x0000FFFF});
  XeraConfigTreePtr middle(XeraConfig_ChildAt(raid1.get(), 1));
  // Armed only after Mirrors has built its record, so that the failure hits the reallocation
  // inside the removal.
  Platform::Faults::Fail("pendra.MemPool.reallocate");
  EXPECT_EQ(XeraConfig_RemoveChildNode(HeapPool(), middle.get()), NUK_NO_MEMORY);
  EXPECT_EQ(middle->parent, nullptr);
  // The failed shrink still lowers the count to two, so the stale third slot of the old array is
  // not read as an entry.
  EXPECT_EQ(Record(raid1.get()), (Entries{0xFFFF0001, 0x0000FFFF}));

  // An append that cannot grow the record leaves it as it was.
  Platform::Faults::Fail("pendra.MemPool.reallocate");
  // The child is linked even when the call reports NUK_NO_MEMORY, so ownership passes to the tree
  // in either case and `middle` has to let go of it.
  EXPECT_EQ(XeraConfig_AddChildNode(HeapPool(), raid1.get(), middle.release()), NUK_NO_MEMORY);
  EXPECT_EQ(Record(raid1.get()), (Entries{0xFFFF0001, 0x0000FFFF}));
  EXPECT_EQ(XeraConfig_CountChildren(&raid1->children), 3U);
  // The appended mirror has no entry, and so no partner.
  EXPECT_EQ(XeraConfigRaid1_PointFixSource(XeraConfig_ChildAt(raid1.get(), 2)), nullptr);
  Platform::Faults::Reset();
}

TEST(ChildEdits, AReplacementTakesThePositionAndLeavesTheRecord) {
  XeraConfigTreePtr raid1 = Mirrors({0xFFFF0002, 0xFFFFFFFF, 0x0000FFFF});
  XeraConfigTreePtr old(XeraConfig_ChildAt(raid1.get(), 0));
  XeraZobConfigNode* replacement = NewComponent(nullptr, 9, 109);
  // No array is resized by a replacement, which is why a null pool will do.
  XeraConfig_ReplaceChildNode(nullptr, old.get(), replacement);
  EXPECT_EQ(XeraConfig_ChildAt(raid1.get(), 0), replacement);
  EXPECT_EQ(replacement->parent, raid1.get());
  EXPECT_EQ(old->parent, nullptr);
  EXPECT_EQ(XeraConfig_CountChildren(&raid1->children), 3U);
  // Pairs belong to positions, not nodes: entry 0 still says that mirror 0 fixes mirror 2, and the
  // replacement now is mirror 0.
  EXPECT_EQ(XeraConfigRaid1_PointFixTarget(replacement), XeraConfig_ChildAt(raid1.get(), 2));
}

TEST(ChildEdits, PointFixPartnersComeFromTheEntryOfTheChild) {
  // Mirror 0: fixed by mirror 1, fixes mirror 0 (a self-pair a peer might write); mirror 1: unset; mirror
  // 2: names positions without a child.
  XeraConfigTreePtr raid1 = Mirrors({0x00010000, 0, 0x00070009});
  XeraZobConfigNode* first = XeraConfig_ChildAt(raid1.get(), 0);
  EXPECT_EQ(XeraConfigRaid1_PointFixTarget(first), first);
  EXPECT_EQ(XeraConfigRaid1_PointFixSource(first), XeraConfig_ChildAt(raid1.get(), 1));
  // Taken literally, an entry of 0 would name mirror 0 in both halves; it must be read as unset
  // instead.
  EXPECT_EQ(XeraConfigRaid1_PointFixSource(XeraConfig_ChildAt(raid1.get(), 1)), nullptr);
  // The entry names positions 7 and 9, but the group has three children, so the lookups must give
  // null and not reach the panic of XeraConfig_ChildAt.
  EXPECT_EQ(XeraConfigRaid1_PointFixSource(XeraConfig_ChildAt(raid1.get(), 2)), nullptr);
  EXPECT_EQ(XeraConfigRaid1_PointFixTarget(XeraConfig_ChildAt(raid1.get(), 2)), nullptr);

  XeraConfigTreePtr stripe(NewGroup(kRaid0, 2));
  EXPECT_EQ(XeraConfigRaid1_PointFixTarget(XeraConfig_ChildAt(stripe.get(), 0)), nullptr);
}

TEST(ChildEdits, SettingAPointFixWritesBothEntries) {
  XeraConfigTreePtr raid1 = Mirrors({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
  // Source 2 and target 0 touch two entries: the low half of entry 2 becomes 0, giving 0xFFFF0000,
  // and the high half of entry 0 becomes 2, giving 0x0002FFFF.
  ASSERT_EQ(XeraConfigRaid1_SetPointFixNodes(XeraConfig_ChildAt(raid1.get(), 2),
                                             XeraConfig_ChildAt(raid1.get(), 0)),
            NUK_OK);
  EXPECT_EQ(Record(raid1.get()), (Entries{0x0002FFFF, 0xFFFFFFFF, 0xFFFF0000}));
  EXPECT_EQ(XeraConfigRaid1_PointFixTarget(XeraConfig_ChildAt(raid1.get(), 2)),
            XeraConfig_ChildAt(raid1.get(), 0));

  // Position 3 is one past the record, tried first as target and then as source. Both must be
  // refused before either entry is written, as the unchanged record below shows.
  EXPECT_EQ(XeraConfigRaid1_SetPointFix(raid1.get(), 0, 3), NUK_BAD_PARAM);
  EXPECT_EQ(XeraConfigRaid1_SetPointFix(raid1.get(), 3, 0), NUK_BAD_PARAM);
  EXPECT_EQ(Record(raid1.get()), (Entries{0x0002FFFF, 0xFFFFFFFF, 0xFFFF0000}));

  // Both mirrors exist here, but setting a pair does not create a missing record.
  XeraConfigTreePtr bare(NewGroup(kRaid1, 2));
  EXPECT_EQ(XeraConfigRaid1_SetPointFix(bare.get(), 0, 1), NUK_BAD_PARAM);
  // Two mirrors of different groups have no record in common.
  XeraConfigTreePtr other(NewGroup(kRaid1, 1));
  EXPECT_EQ(XeraConfigRaid1_SetPointFixNodes(XeraConfig_ChildAt(raid1.get(), 0),
                                             XeraConfig_ChildAt(other.get(), 0)),
            NUK_BAD_PARAM);
}

TEST(ChildEdits, RecordsWithoutAPairAreDroppedThroughoutATree) {
  XeraConfigTreePtr root(NewNode(kConfiguration));
  XeraZobConfigNode* paired = NewGroup(kRaid1, 2, root.get());
  SetList(&paired->raid1.pointFixTargets, {0xFFFF0001, 0x0000FFFF});
  XeraZobConfigNode* stripe = NewNode(kRaid0, root.get());
  XeraZobConfigNode* empty = NewGroup(kRaid1, 2, stripe);
  // Neither the unset form 0 nor the explicit 0xFFFFFFFF counts as a pair. This group sits below a
  // stripe, so the walk has to go deeper than the root's children to find it.
  SetList(&empty->raid1.pointFixTargets, {0, 0xFFFFFFFF});

  ASSERT_EQ(XeraConfig_DropEmptyPointFixTree(HeapPool(), root.get()), NUK_OK);
  EXPECT_EQ(Record(paired), (Entries{0xFFFF0001, 0x0000FFFF}));
  EXPECT_EQ(empty->raid1.pointFixTargets.weights, nullptr);
  EXPECT_EQ(empty->raid1.pointFixTargets.count, 0U);
}

TEST(ChildEdits, ReadWeightsGrowToOneAMirror) {
  XeraConfigTreePtr raid1(NewGroup(kRaid1, 3));
  EXPECT_EQ(XeraConfigRaid1_SetReadWeight(HeapPool(), raid1.get(), 1, 70), kXeraReadWeightSet);
  // Setting one weight sizes the list to the three children at once and fills the others with 0.
  EXPECT_EQ(ListOf(raid1->raid1.readWeightList), (Entries{0, 70, 0}));
  EXPECT_EQ(XeraConfigRaid1_SetReadWeight(HeapPool(), raid1.get(), 2, 30), kXeraReadWeightSet);
  EXPECT_EQ(ListOf(raid1->raid1.readWeightList), (Entries{0, 70, 30}));
  EXPECT_EQ(XeraConfigRaid1_SetReadWeight(HeapPool(), raid1.get(), 3, 10), NUK_BAD_PARAM);
  // Weights and point-fix pairs are separate lists; setting the one must not bring the other into
  // being.
  EXPECT_TRUE(ListOf(raid1->raid1.pointFixTargets).empty());

  Platform::Faults::Reset();
  XeraConfigTreePtr fresh(NewGroup(kRaid1, 2));
  Platform::Faults::Fail("pendra.MemPool.reallocate");
  EXPECT_EQ(XeraConfigRaid1_SetReadWeight(HeapPool(), fresh.get(), 0, 5), NUK_NO_MEMORY);
  EXPECT_TRUE(ListOf(fresh->raid1.readWeightList).empty());
  Platform::Faults::Reset();

  XeraConfigTreePtr stripe(NewGroup(kRaid0, 3));
  // NUK_OK here means that nothing was done, which callers can tell from kXeraReadWeightSet.
  EXPECT_EQ(XeraConfigRaid1_SetReadWeight(HeapPool(), stripe.get(), 1, 70), NUK_OK);
}

TEST(ChildEditsDeathTest, AskingForAChildThatIsNotThereStops) {
  XeraConfigTreePtr stripe(NewGroup(kRaid0, 2));
  XeraConfigTreePtr stranger(NewNode(kComponent));
  // EXPECT_DEATH runs the statement in a child process, so the panic does not end the test run.
  EXPECT_DEATH(XeraConfig_ChildIndex(stripe.get(), stranger.get()), "NOT_REACHED");
  // Position 2 is the first one past the two children.
  EXPECT_DEATH(XeraConfig_ChildAt(stripe.get(), 2), "NOT_REACHED");
}

}  // namespace
