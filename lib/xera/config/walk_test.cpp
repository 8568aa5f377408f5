#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "testing/support.h"
#include "tree_fixture.h"
#include "xera_config_tree.h"

namespace {

using ConfigTesting::MirrorTree;
using ConfigTesting::NewNode;
using enum XeraZobNodeType;

struct Visits {
  std::vector<std::string> steps;
  size_t stopAfter = 0;  // 0 runs to the end.

  NUK_ReturnStatus Record(const char* step, const XeraZobConfigNode* node, uint32_t depth) {
    steps.push_back(std::string(step) + " " + XeraConfig_NodeTypeName(node->type) + " " +
                    std::to_string(depth));
    return steps.size() == stopAfter ? NUK_ABORTED : NUK_OK;
  }
};

NUK_ReturnStatus Enter(XeraZobConfigNode* node, uint32_t depth, void* arg) {
  return static_cast<Visits*>(arg)->Record("enter", node, depth);
}

NUK_ReturnStatus Leave(XeraZobConfigNode* node, uint32_t depth, void* arg) {
  return static_cast<Visits*>(arg)->Record("leave", node, depth);
}

TEST(ConfigWalk, EntersEveryNodeBeforeItsChildrenAndLeavesItAfterThem) {
  XeraConfigTreePtr tree = MirrorTree();
  XeraZobWalkState state;
  Visits visits;
  ASSERT_EQ(
      XERAZOB_TraverseConfiguration(&state, tree.get(), XeraZobWalkOrder::kDepthFirst, Enter, Leave, &visits),
      NUK_OK);
  EXPECT_EQ(visits.steps, (std::vector<std::string>{
                              "enter Configuration 0",
                              "enter RAID_1 1",
                              "enter Component 2",
                              "leave Component 2",
                              "enter Component 2",
                              "leave Component 2",
                              "leave RAID_1 1",
                              "leave Configuration 0",
                          }));

  Visits leavesOnly;
  ASSERT_EQ(XERAZOB_TraverseConfiguration(&state, tree.get(), XeraZobWalkOrder::kDepthFirst, nullptr, Leave,
                                          &leavesOnly),
            NUK_OK);
  EXPECT_EQ(leavesOnly.steps.size(), 4U);
}

TEST(ConfigWalk, ACallbackFailureEndsTheWalkAtOnce) {
  XeraConfigTreePtr tree = MirrorTree();
  XeraZobWalkState state;
  for (size_t stop : {1, 3, 4, 8}) {
    Visits visits{.stopAfter = stop};
    EXPECT_EQ(XERAZOB_TraverseConfiguration(&state, tree.get(), XeraZobWalkOrder::kDepthFirst, Enter, Leave,
                                            &visits),
              NUK_ABORTED);
    EXPECT_EQ(visits.steps.size(), stop);
  }
}

TEST(ConfigWalk, RefusesAnUnknownOrderAndIgnoresANullRoot) {
  XeraConfigTreePtr tree = MirrorTree();
  XeraZobWalkState state;
  Visits visits;
  EXPECT_EQ(XERAZOB_TraverseConfiguration(&state, tree.get(), static_cast<XeraZobWalkOrder>(2), Enter, Leave,
                                          &visits),
            NUK_BAD_PARAM);
  EXPECT_EQ(
      XERAZOB_TraverseConfiguration(&state, nullptr, XeraZobWalkOrder::kDepthFirst, Enter, Leave, &visits),
      NUK_OK);
  EXPECT_TRUE(visits.steps.empty());
}

TEST(ConfigWalkDeathTest, BreadthFirstIsNotImplemented) {
  XeraConfigTreePtr tree = MirrorTree();
  XeraZobWalkState state;
  EXPECT_DEATH(XERAZOB_TraverseConfiguration(&state, tree.get(), XeraZobWalkOrder::kBreadthFirst, nullptr,
                                             nullptr, nullptr),
               "NOT_IMPLEMENTED lib/xera/xera_config_tree:[0-9]+");
}

// The walk's 40 levels hold a chain of 40 nodes, and not one more.
TEST(ConfigWalk, StopsAtTheFortyFirstLevel) {
  for (uint32_t levels : {kXeraZobMaxDepth, kXeraZobMaxDepth + 1}) {
    XeraConfigTreePtr tree(NewNode(kConfiguration));
    XeraZobConfigNode* node = tree.get();
    for (uint32_t level = 1; level < levels; level++) {
      node = NewNode(kConcatenation, node);
    }
    XeraZobWalkState state;
    Visits visits;
    Testing::LogCapture log;
    const NUK_ReturnStatus expected = levels > kXeraZobMaxDepth ? NUK_BAD_PARAM : NUK_OK;
    EXPECT_EQ(XERAZOB_TraverseConfiguration(&state, tree.get(), XeraZobWalkOrder::kDepthFirst, Enter, nullptr,
                                            &visits),
              expected);
    EXPECT_EQ(visits.steps.size(), kXeraZobMaxDepth);
    EXPECT_EQ(log.Contains("XeraExpression exceeded maximum supported nesting depth."), expected != NUK_OK);
  }
}

// What freeing a tree reports, node by node, in order.
struct Frees {
  std::vector<std::pair<const XeraZobConfigNode*, uint32_t>> notified;
  std::vector<std::pair<const XeraZobConfigNode*, uint32_t>> freed;
};

void PostOrder(const XeraZobConfigNode* node, uint32_t depth,
               std::vector<std::pair<const XeraZobConfigNode*, uint32_t>>* order) {
  for (const XeraZobConfigNode* child : XeraConfigChildren(node)) {
    PostOrder(child, depth + 1, order);
  }
  order->emplace_back(node, depth);
}

// The walk's 40 levels do not bound freeing: every node of a deeper tree is given back, after its
// children and with its depth, and reported freed just before.
TEST(ConfigTree, FreesTreesOfAnyDepth) {
  constexpr uint32_t kLevels = 2 * kXeraZobMaxDepth + 5;
  XeraZobConfigNode* root = NewNode(kConfiguration);
  XeraZobConfigNode* node = root;
  for (uint32_t level = 1; level < kLevels; level++) {
    XeraZobConfigNode* next = NewNode(kConcatenation, node);
    NewNode(kComponent, node);  // After the chain below it, so freed after that whole subtree.
    node = next;
  }
  std::vector<std::pair<const XeraZobConfigNode*, uint32_t>> expected;
  PostOrder(root, 0, &expected);
  ASSERT_EQ(expected.size(), 2 * kLevels - 1);

  XeraZobAllocOps ops{};
  ops.nodeFreed = [](XeraZobConfigNode* freed, uint32_t depth, void* arg) {
    static_cast<Frees*>(arg)->notified.emplace_back(freed, depth);
  };
  ops.freeNode = [](XeraZobConfigNode* freed, uint32_t depth, void* arg) {
    static_cast<Frees*>(arg)->freed.emplace_back(freed, depth);
    std::free(freed);
    return NUK_OK;
  };
  Frees frees;
  Testing::LogCapture log;
  XeraZobWalkState state;
  XERAZOB_DeallocConfiguration(&state, root, &ops, &frees);
  EXPECT_EQ(frees.freed, expected);
  EXPECT_EQ(frees.notified, expected);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ConfigTree, FreeingASubtreeUnlinksItFromItsParent) {
  XeraConfigTreePtr tree = MirrorTree();
  XeraZobConfigNode* mirror = XeraConfig_FirstChild(tree.get());
  ASSERT_EQ(XeraConfig_CountChildren(&mirror->children), 2U);
  XeraZobWalkState state;
  XERAZOB_DeallocConfiguration(&state, XeraConfig_FirstChild(mirror), nullptr, nullptr);
  EXPECT_EQ(XeraConfig_CountChildren(&mirror->children), 1U);
  XERAZOB_DeallocConfiguration(&state, XeraConfig_FirstChild(mirror), nullptr, nullptr);
  EXPECT_EQ(XeraConfig_CountChildren(&mirror->children), 0U);
}

TEST(ConfigTree, NamesEveryNodeTypeAndNoOtherNumber) {
  const std::vector<std::pair<uint8_t, const char*>> names = {
      {2, "Configuration"}, {4, "RAID_1"},  {5, "RAID_0"},  {6, "Concatenation"}, {7, "Component"},
      {9, "Witness"},       {12, "RAID_5"}, {13, "RAID_6"}, {14, "RAID_F"},       {15, "Configuration"},
  };
  for (uint32_t type = 0; type < 256; type++) {
    const char* expected = nullptr;
    for (const auto& [number, name] : names) {
      expected = number == type ? name : expected;
    }
    EXPECT_STREQ(XeraConfig_NodeTypeName(static_cast<XeraZobNodeType>(type)), expected) << type;
  }
}

TEST(ConfigTree, ComponentOverheadRoundsEachStepUpToFourMiB) {
  constexpr uint64_t kMiB = 1024 * 1024;
  constexpr uint64_t kGiB = 1024 * kMiB;
  const std::vector<std::pair<uint64_t, uint64_t>> cases = {
      {0, 16 * kMiB},
      {4 * kMiB, 16 * kMiB},
      {1, 20 * kMiB - 1},
      {kGiB, 32 * kMiB},
      {100 * kGiB, 2072 * kMiB},
      // The sums of the largest sizes exceed 64 bits; the overhead itself does not.
      {UINT64_MAX, 0x0525460AA7400001},
  };
  for (const auto& [size, overhead] : cases) {
    EXPECT_EQ(XeraConfig_GetComponentOverhead(size), overhead) << size;
  }
}

}  // namespace
