/*
 * Checks that reading a configuration tree gives back what it took, whether the read succeeds,
 * meets malformed input, is refused by a callback or runs out of memory. Each test writes a tree
 * to bytes, reads it through the callbacks of a fresh CountingOps and then compares the counters.
 * A successful read hands the tree to the test, which has to free it before the counters can
 * balance. After a failed read the root must be null and the counters must balance at once.
 */
#include <gtest/gtest.h>

#include <vector>

#include "testing/support.h"
#include "tree_fixture.h"
#include "xera_config_tree.h"

namespace {

using namespace ConfigTesting;
using enum XeraZobNodeType;

// Holds only when no notification was refused: a refused call still raises ParsedCalls, but its
// node is never reported freed.
void ExpectNothingLeft(const CountingOps& counting) {
  EXPECT_EQ(counting.LiveNodes(), 0U);
  EXPECT_EQ(counting.LiveAttributeBlocks(), 0U);
  EXPECT_EQ(counting.ParsedNodes(), 0U);
  EXPECT_EQ(counting.ParsedCalls(), counting.FreedCalls());
  EXPECT_EQ(counting.Mismatches(), 0U);
}

TEST(ConfigTreeAllocation, EveryNodeReportedParsedIsReportedFreed) {
  CountingOps counting;
  const std::vector<uint8_t> bytes = WriteTree(MirrorTree().get());
  XeraZobConfigNode* root = nullptr;
  ASSERT_EQ(
      XERAZOB_UmshSingleConfiguration(counting.Ops(), counting.Arg(), bytes.data(), bytes.size(), &root),
      NUK_OK);
  EXPECT_EQ(counting.ParsedNodes(), 4U);
  EXPECT_EQ(counting.LiveAttributeBlocks(), 1U);  // The mirror's weights.
  XeraZobWalkState state;
  XERAZOB_DeallocConfiguration(&state, root, counting.Ops(), counting.Arg());
  ExpectNothingLeft(counting);
}

// The second mirror fails at its last component, after its first subtree has been reported parsed.
TEST(ConfigTreeAllocation, AReadThatFailsHalfWayFreesTheWholeTree) {
  CountingOps counting;
  const Expr mirror = List({Str("RAID_1"), List({List({Str("readWeightList"), List({U32(1), U32(2)})})}),
                            ComponentExpr(1), ComponentExpr(2)});
  const std::vector<uint8_t> bytes = Encode(
      List({Str("Configuration"), List(), mirror,
            List({Str("RAID_1"), List(), ComponentExpr(3), List({Str("Component"), List(), Id({})})})}));
  XeraZobConfigNode* root = nullptr;
  EXPECT_EQ(
      XERAZOB_UmshSingleConfiguration(counting.Ops(), counting.Arg(), bytes.data(), bytes.size(), &root),
      NUK_BAD_PARAM);
  EXPECT_EQ(root, nullptr);
  // The configuration, the first mirror with two components, the second mirror with component 3,
  // and the last component, which is allocated before its operands are read: 1 + 3 + 2 + 1 = 7.
  EXPECT_EQ(counting.NodeAllocations(), 7U);
  // Children are reported before their parent, so components 1 and 2, the first mirror and
  // component 3 got through.
  EXPECT_EQ(counting.ParsedCalls(), 4U);
  ExpectNothingLeft(counting);
}

// A refused parsed notification fails the read; the nodes reported before it are reported freed,
// the refusing node and those still open are not.
TEST(ConfigTreeAllocation, ARefusedParsedNotificationFailsTheRead) {
  const std::vector<uint8_t> bytes = WriteTree(MirrorTree().get());
  for (uint32_t n = 1; n <= 4; n++) {
    SCOPED_TRACE(n);
    CountingOps counting;
    counting.FailParsedNotification(n);
    XeraZobConfigNode* root = nullptr;
    EXPECT_EQ(
        XERAZOB_UmshSingleConfiguration(counting.Ops(), counting.Arg(), bytes.data(), bytes.size(), &root),
        NUK_ABORTED);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(counting.ParsedCalls(), n);
    // With n = 3 the mirror refuses after its two components were reported, so two nodes are
    // reported freed.
    EXPECT_EQ(counting.FreedCalls(), n - 1);
    EXPECT_EQ(counting.ParsedNodes(), 0U);
    EXPECT_EQ(counting.Mismatches(), 0U);
    EXPECT_EQ(counting.LiveNodes(), 0U);
    EXPECT_EQ(counting.LiveAttributeBlocks(), 0U);
  }
}

// Fails each allocation of a read in turn, of nodes and of the memory that attributes own, until
// the read gets through.
TEST(ConfigTreeAllocation, FailingAnyAllocationOfAReadLeavesNothingAllocated) {
  std::mt19937_64 random(Testing::Seed());
  XeraConfigTreePtr tree = RandomTree(random, 6);
  XeraZobConfigNode* mirror = NewNode(kRaid1, tree.get());
  for (uint64_t i = 0; i < 3; i++) {
    NewNode(kComponent, mirror)->uuid = Testing::Uuid(i + 1);
  }
  SetWeights(&mirror->raid1.readWeightList, {1, 2, 3});
  // One weight must differ from zero, or the list would not be written and would cost the read no
  // allocation.
  SetWeights(&mirror->raid1.pointFixTargets, {0, 1, 0});
  const std::vector<uint8_t> bytes = WriteTree(tree.get());

  for (bool nodes : {true, false}) {
    uint32_t failures = 0;
    // Ends at the first n beyond the number of allocations a full read makes, since the injected
    // failure then never happens.
    for (uint32_t n = 1;; n++) {
      SCOPED_TRACE((nodes ? "node allocation " : "attribute allocation ") + std::to_string(n));
      CountingOps counting;
      nodes ? counting.FailNodeAllocation(n) : counting.FailAttributeAllocation(n);
      XeraZobConfigNode* root = nullptr;
      const NUK_ReturnStatus status =
          XERAZOB_UmshSingleConfiguration(counting.Ops(), counting.Arg(), bytes.data(), bytes.size(), &root);
      if (status == NUK_OK) {
        EXPECT_EQ(TreeDifference(tree.get(), root), "");
        XeraZobWalkState state;
        XERAZOB_DeallocConfiguration(&state, root, counting.Ops(), counting.Arg());
        ExpectNothingLeft(counting);
        break;
      }
      failures++;
      EXPECT_EQ(status, NUK_NO_MEMORY);
      EXPECT_EQ(root, nullptr);
      ExpectNothingLeft(counting);
      ASSERT_LT(n, 100000U);
    }
    // Guards against a loop that succeeds at once and proves nothing; the two weight lists alone
    // give two attribute allocations.
    EXPECT_GE(failures, nodes ? 4U : 2U);
  }
}

}  // namespace
