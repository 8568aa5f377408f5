// What the evaluator makes of whole layouts: availability, the failures tolerated before and after the
// quorum cap, and whether the object is accessible.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_fixture.h"
#include "evaluation/evaluate.h"
#include "policy/uuid_list.h"
#include "testing/support.h"

namespace {

using EvalTesting::Cluster;

struct Layout {
  const char* tree;
  uint32_t disks;
  std::vector<uint32_t> hostOf;    // Default: each disk on a host of its own.
  std::vector<uint32_t> domainOf;  // Default: each host in a fault domain of its own.
  bool available;
  int32_t redundancy;
  uint32_t hostFailuresBefore;
  uint32_t hostFailures;  // After the quorum cap.
  uint32_t subFailures;
  uint32_t stripeWidth;
  bool accessible;
};

const Layout kLayouts[] = {
    // Mirrors with witnesses: a strict majority of three fault domains survives one failure.
    {"R1(C0 C1) W2", 3, {}, {}, true, 2, 1, 1, 0, 1, true},
    {"R1(C0 C1 C2)", 3, {}, {}, true, 3, 2, 1, 0, 1, true},
    {"R1(C0 C1 C2) W3 W4", 5, {}, {}, true, 3, 2, 2, 0, 1, true},
    {"R1(C0 C1a) W2", 3, {}, {}, true, 1, 0, 0, 0, 1, true},
    {"R1(C0a C1a) W2", 3, {}, {}, false, 0, 0, 0, 0, 0, false},
    {"R1(C0f C1) W2", 3, {}, {}, true, 1, 0, 0, 0, 1, true},
    // Both mirrors in one fault domain: the second adds no redundancy.
    {"R1(C0 C1) W2", 3, {0, 1, 2}, {1, 1, 2}, true, 1, 0, 0, 0, 1, true},
    // Stripes are readable only whole.
    {"R0(C0 C1 C2)", 3, {}, {}, true, 1, 0, 0, 0, 3, true},
    {"R0(C0 C1 C2a)", 3, {}, {}, false, 0, 0, 0, 0, 2, false},
    {"R0(C0 C1 C2)", 3, {0, 0, 0}, {}, true, 1, 0, 0, 0, 3, true},
    {"R1(R0(C0 C1) R0(C2 C3)) W4", 5, {}, {}, true, 2, 1, 1, 0, 2, true},
    // Neither mirror is whole, but every stripe is readable in one of them.
    {"R1(R0(C0a C1 C2) R0(C3 C4 C5a)) W6", 7, {}, {}, true, 1, 0, 0, 0, 3, true},
    {"R1(R0(C0ag3 C1g3) R0(C2g2 C3g2 C4ag2)) W5", 6, {}, {}, false, 0, 0, 0, 0, 0, false},
    // Parity groups survive as many missing members as they have parity.
    {"R5(C0 C1 C2 C3)", 4, {}, {}, true, 2, 1, 1, 0, 1, true},
    {"R5(C0 C1 C2a C3)", 4, {}, {}, true, 1, 0, 0, 0, 1, true},
    {"R5(C0 C1a C2a C3)", 4, {}, {}, false, 0, 0, 0, 0, 1, false},
    {"R6(C0 C1 C2 C3 C4 C5)", 6, {}, {}, true, 3, 2, 2, 0, 1, true},
    {"R6(C0 C1 C2 C3 C4 C5)", 6, {}, {1, 1, 2, 3, 4, 5}, true, 2, 1, 1, 0, 1, true},
    {"R6(C0 C1a C2 C3a C4 C5)", 6, {}, {}, true, 1, 0, 0, 0, 1, true},
    {"R6(C0 C1a C2a C3a C4 C5)", 6, {}, {}, false, 0, 0, 0, 0, 1, false},
    // Shared fault domains: three domains of two hosts each leave no room for failures inside them once one
    // domain may fail.
    {"R1s3(R1s2(C0 C1) R1s2(C2 C3) R1s2(C4 C5))", 6, {}, {1, 1, 2, 2, 3, 3}, true, 6, 2, 1, 0, 1, true},
    {"R1s2(C0 C1 C2)", 3, {}, {1, 1, 1}, true, 3, 0, 0, 1, 1, true},
    // Absent components, and one whose disk the database does not know.
    {"R1(C0 C9) W2", 3, {}, {}, true, 1, 0, 0, 0, 1, true},
    {"R1(C0a C1a)", 2, {}, {}, false, 0, 0, 0, 0, 0, false},
};

class LayoutsTest : public ::testing::Test {
 protected:
  Testing::TempRoot root_;
};

TEST_F(LayoutsTest, GiveTheirAvailabilityFailuresAndQuorum) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.tree + std::string(" fault domains of hosts:") +
                 std::to_string(layout.domainOf.size()));
    Cluster cluster;
    cluster.AddLayout(layout.disks, layout.hostOf, layout.domainOf);
    EvalTesting::DiskNames disks;
    for (uint32_t i = 0; i < layout.disks; i++) {
      disks.push_back(cluster.Disk(i));
    }
    disks.resize(10, Testing::Uuid(9999));  // C9 names a disk that no one knows.
    XeraConfigTreePtr tree = EvalTesting::ParseTree(layout.tree, disks);
    MemPool* pool = EvalTesting::HeapPool();

    XeraConfigurationPolicy before{};
    XeraConfigurationPolicy after{};
    bool wellFormed = false;
    bool available = false;
    uint32_t redundancy = 0;
    ASSERT_EQ(XeraConfig_EvaluateTreeCore(cluster.db(), pool, 0, XERA_EVAL_ACTIVE, tree.get(), true, &after,
                                          &before, nullptr, nullptr, &wellFormed, &redundancy, &available),
              NUK_OK);
    EXPECT_TRUE(wellFormed);
    EXPECT_EQ(available, layout.available);
    EXPECT_EQ(static_cast<int32_t>(redundancy), layout.redundancy);
    EXPECT_EQ(before.hostFailuresToTolerate, layout.hostFailuresBefore);
    EXPECT_EQ(after.hostFailuresToTolerate, layout.hostFailures);
    EXPECT_EQ(after.subFailuresToTolerate, layout.subFailures);
    EXPECT_EQ(after.stripeWidth, layout.stripeWidth);
    EXPECT_EQ(XeraConfig_IsObjectAccessible(pool, cluster.db(), tree.get(), XERA_EVAL_ACTIVE, 0, true),
              layout.accessible);
    for (XeraConfigurationPolicy* policy : {&before, &after}) {
      XeraConfigUuidList_Free(pool, &policy->affinity);
      pool->Free(policy->storageType);
    }
  }
}

}  // namespace
