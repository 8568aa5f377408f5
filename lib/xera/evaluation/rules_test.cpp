// The rules for single node types, the shape checks, and what the entry points leave behind.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/faults.h"
#include "eval_fixture.h"
#include "evaluation/evaluate.h"
#include "evaluation/quorum.h"
#include "pendra/hash_map.h"
#include "pendra/hostinfo.h"
#include "policy/uuid_list.h"
#include "testing/support.h"

namespace {

using EvalTesting::Cluster;
using EvalTesting::kGiB;
using EvalTesting::kMiB;
using EvalTesting::ParseTree;

// Checks what evaluating a configuration tree reports: status, availability, shape, redundancy,
// size, actual policy and log messages. A test writes its tree as text, where C0 or W2 is a
// component or witness on the disk of that index and suffixes set state, size or votes, and
// ParseTree builds it. Evaluate runs the core entry point and copies what must outlive the
// cleanup; tests that call other entry points free the outputs themselves. Where a null database
// is passed, components count as absent, so those tests accept absent ones with kActiveAndAbsent.
constexpr uint32_t kActiveAndAbsent = XERA_EVAL_ACTIVE | XERA_EVAL_ACCEPT_ABSENT;

// What one evaluation gave, with the actual policy's texts and lists freed.
struct Result {
  NUK_ReturnStatus status = NUK_OK;
  bool available = false;
  bool wellFormed = false;
  uint32_t redundancy = 0;
  uint64_t size = 0;
  XeraConfigurationPolicy policy{};
  std::vector<XeraUuid> affinity;
  std::string storageType;
};

Result Evaluate(PxdbHandle* db, XeraZobConfigNode* root, uint32_t acceptFlags, bool quorum = true,
                uint64_t goneAfterSeconds = 0) {
  MemPool* pool = EvalTesting::HeapPool();
  Result result;
  result.status = XeraConfig_EvaluateTreeCore(db, pool, goneAfterSeconds, acceptFlags, root, quorum,
                                              &result.policy, nullptr, nullptr, &result.size,
                                              &result.wellFormed, &result.redundancy, &result.available);
  // The lists and text in the policy are the caller's to free, so they are copied into the Result
  // before the pool takes them back.
  result.affinity.assign(result.policy.affinity.begin(), result.policy.affinity.end());
  if (result.policy.storageType != nullptr) {
    result.storageType = result.policy.storageType;
  }
  XeraConfigUuidList_Free(pool, &result.policy.affinity);
  pool->Free(result.policy.storageType);
  result.policy.storageType = nullptr;
  return result;
}

XeraZobConfigNode* Child(XeraZobConfigNode* node, size_t position) {
  XeraZobConfigNode* child = XeraConfig_FirstChild(node);
  // `position` counts from 0 and must be below the number of children, since the walk steps from
  // sibling to sibling without checking for the end.
  for (; position > 0; position--) {
    child = XeraConfig_NextSibling(child);
  }
  return child;
}

class EvaluationTest : public ::testing::Test {
 protected:
  // A cluster of `disks` disks, each on a host of its own in a fault domain of its own.
  EvalTesting::DiskNames Disks(uint32_t disks, std::vector<uint32_t> hostOf = {},
                               std::vector<uint32_t> domainOf = {}) {
    // hostOf is indexed by disk and domainOf by host: for five disks, {0, 1, 2, 3, 3} and {1, 1,
    // 2, 3} put disks 3 and 4 on host 3, which lies in fault domain 3.
    cluster_.AddLayout(disks, std::move(hostOf), std::move(domainOf));
    EvalTesting::DiskNames names;
    for (uint32_t i = 0; i < disks; i++) {
      names.push_back(cluster_.Disk(i));
    }
    return names;
  }

  Testing::TempRoot root_;
  Testing::LogCapture log_;
  Cluster cluster_;
};

TEST_F(EvaluationTest, AbsentComponentsAreGoneByStateTimeAndTransience) {
  const auto now = static_cast<uint64_t>(Hostinfo_GetTimeOfDay() / 1000000);
  struct Case {
    uint64_t state;
    bool transient;
    uint64_t secondsAgo;  // May lie in the future as "negative" seconds.
    uint64_t goneAfter;
    bool gone;
  };
  // An absence of 10 s is gone past a limit of 5 s but not of 60 s. The last three rows show what
  // overrides the limit: absent but transient is kept even at kXeraEvalGoneAtOnce, failed is gone
  // even at kXeraEvalNeverGone, and active is not gone at all.
  const Case cases[] = {
      {kXeraComponentAbsent, false, 10, 60, false},
      {kXeraComponentAbsent, false, 10, kXeraEvalGoneAtOnce, true},
      {kXeraComponentAbsent, false, 10, kXeraEvalNeverGone, false},
      {kXeraComponentAbsent, false, 10, 5, true},
      {kXeraComponentAbsent, false, static_cast<uint64_t>(-100), 5, false},
      {kXeraComponentAbsent, true, 10, kXeraEvalGoneAtOnce, false},
      {kXeraComponentFailed, true, 10, kXeraEvalNeverGone, true},
      {kXeraComponentActive, false, 10, kXeraEvalGoneAtOnce, false},
  };
  for (const Case& test : cases) {
    XeraConfigTreePtr tree = ParseTree("C0", EvalTesting::NumberedDisks(1));
    XeraComponentPolicy& attributes = XeraConfig_FirstChild(tree.get())->component.policy;
    attributes.componentState = test.state;
    attributes.transient = test.transient ? 1 : 0;
    // The unsigned subtraction wraps: with secondsAgo at -100 the timestamp is now + 100, an
    // absence that begins in the future and so has not used up its 5 s.
    attributes.componentStateTS = now - test.secondsAgo;
    EXPECT_EQ(XeraConfig_IsComponentGone(XeraConfig_FirstChild(tree.get()), test.goneAfter), test.gone)
        << "state " << test.state << " transient " << test.transient << " after " << test.goneAfter;
  }

  // Absent for 10 s of 60: it still counts where absent components are accepted.
  const auto disks = Disks(2);
  XeraConfigTreePtr tree = ParseTree("R1(C0a C1)", disks);
  XeraConfig_FirstChild(XeraConfig_FirstChild(tree.get()))->component.policy.componentStateTS = now - 10;
  EXPECT_EQ(Evaluate(cluster_.db(), tree.get(), kActiveAndAbsent, false, 60).redundancy, 2U);
  EXPECT_EQ(Evaluate(cluster_.db(), tree.get(), XERA_EVAL_ACTIVE, false, 60).redundancy, 1U);
}

TEST_F(EvaluationTest, AcceptanceFlagsChooseTheStatesAndTransienceThatCount) {
  const auto disks = Disks(3);
  struct Case {
    const char* tree;
    uint32_t flags;
    uint32_t redundancy;
  };
  // In the first tree C0 is active and the other two copies need a flag of their own, so one flag
  // gives 1 + 1 = 2. In the second, XERA_EVAL_ACCEPT_TRANSIENT adds both transient copies to C0
  // for 3, and XERA_EVAL_TRANSIENT_ONLY takes C0 away again for 2.
  const Case cases[] = {
      {"R1(C0 C1n C2r)", XERA_EVAL_ACTIVE, 1},
      {"R1(C0 C1n C2r)", XERA_EVAL_ACTIVE | XERA_EVAL_ACCEPT_STATE_0_1, 2},
      {"R1(C0 C1n C2r)", XERA_EVAL_ACTIVE | XERA_EVAL_ACCEPT_RESYNC, 2},
      {"R1(C0 C1t C2t)", XERA_EVAL_ACTIVE, 1},
      {"R1(C0 C1t C2t)", XERA_EVAL_ACTIVE | XERA_EVAL_ACCEPT_TRANSIENT, 3},
      {"R1(C0 C1t C2t)", XERA_EVAL_ACTIVE | XERA_EVAL_TRANSIENT_ONLY | XERA_EVAL_ACCEPT_TRANSIENT, 2},
      // Members of a RAID_F set count although they are transient.
      {"RF(C0t C1t)", XERA_EVAL_ACTIVE, 1},
      {"R1(C0f C1)",
       XERA_EVAL_ACTIVE | XERA_EVAL_ACCEPT_STATE_0_1 | XERA_EVAL_ACCEPT_RESYNC | XERA_EVAL_ACCEPT_ABSENT, 1},
  };
  for (const Case& test : cases) {
    XeraConfigTreePtr tree = ParseTree(test.tree, disks);
    const Result result = Evaluate(cluster_.db(), tree.get(), test.flags, false);
    EXPECT_EQ(result.redundancy, test.redundancy) << test.tree << " flags " << test.flags;
    EXPECT_TRUE(result.available) << test.tree;
  }
}

TEST_F(EvaluationTest, ADiskThatIsMissingUnhealthyOrNoDiskMakesItsComponentsAbsent) {
  const auto disks = Disks(4);
  cluster_.SetHealth(disks[1], 0x01);
  cluster_.SetHealth(disks[2], kPxdbHealthNoEntry);  // No health entry is no fault.
  const XeraUuid node = Testing::Uuid(77);
  cluster_.AddObject(PxdbObjectNode, node);
  EvalTesting::DiskNames names = disks;
  names.push_back(node);  // C4: a "disk" that is a node.
  XeraConfigTreePtr tree = ParseTree("R1(C0 C1 C2 C4)", names);

  // C0 is healthy and C2 has no health entry, so these two count. C1 on the unhealthy disk and C4
  // on a node are absent and join when absent components are accepted, which gives 4.
  EXPECT_EQ(Evaluate(cluster_.db(), tree.get(), XERA_EVAL_ACTIVE, false).redundancy, 2U);
  EXPECT_EQ(Evaluate(cluster_.db(), tree.get(), kActiveAndAbsent, false).redundancy, 4U);

  XeraUuid faultDomain{};
  EXPECT_EQ(XeraConfig_GetDiskFaultDomain(cluster_.db(), node, &faultDomain), NUK_NOT_FOUND);
  EXPECT_EQ(XeraConfig_GetDiskFaultDomain(cluster_.db(), disks[0], &faultDomain), NUK_OK);
  EXPECT_EQ(faultDomain, EvalTesting::FaultDomain(1));
  // A disk whose owner is no node has no fault domain either.
  const XeraUuid strayDisk = Testing::Uuid(78);
  cluster_.AddObject(PxdbObjectDisk, strayDisk, disks[0]);
  EXPECT_EQ(XeraConfig_GetDiskFaultDomain(cluster_.db(), strayDisk, &faultDomain), NUK_NOT_FOUND);
  // NUK_NOT_FOUND is what sends quorum analysis to the component's own faultDomainId; another
  // error would leave the member out of the groups.
  EXPECT_EQ(XeraConfig_GetDiskFaultDomain(nullptr, disks[0], &faultDomain), NUK_NOT_FOUND);
}

TEST_F(EvaluationTest, WithoutADatabaseComponentsAreAbsentInTheirOwnFaultDomains) {
  XeraConfigTreePtr tree = ParseTree("R1(C0 C1 C2)", EvalTesting::NumberedDisks(3));
  EXPECT_FALSE(Evaluate(nullptr, tree.get(), XERA_EVAL_ACTIVE).available);
  // kXeraEvalNeverGone keeps the absent copies from aging into gone ones. With one vote per fault
  // domain, losing one domain leaves 2 of 3, still a majority, and losing two leaves 1 of 3, hence
  // the tolerance of 1 below.
  const Result result = Evaluate(nullptr, tree.get(), kActiveAndAbsent, true, kXeraEvalNeverGone);
  EXPECT_TRUE(result.available);
  EXPECT_EQ(result.redundancy, 3U);
  // Three fault domains from the components' own attributes survive one failure.
  EXPECT_EQ(result.policy.hostFailuresToTolerate, 1U);
  EXPECT_EQ(result.affinity, EvalTesting::NumberedDisks(3));
  EXPECT_EQ(result.storageType, "Unknown");
}

TEST_F(EvaluationTest, AnUnknownStateGivesSizeButNeitherAvailabilityNorRedundancy) {
  const auto disks = Disks(2);
  XeraConfigTreePtr tree = ParseTree("C0x", disks);
  const Result result = Evaluate(cluster_.db(), tree.get(), XERA_EVAL_ACTIVE, false);
  EXPECT_EQ(result.status, NUK_OK);
  EXPECT_EQ(result.size, kGiB);
  EXPECT_FALSE(result.available);
  EXPECT_EQ(result.redundancy, 0U);
  const XeraUuid component = XeraConfig_FirstChild(tree.get())->uuid;
  // Quorum analysis is off in this run, so the warning comes from the tree evaluation;
  // XeraConfigQuorum_VisitNode has one with the same wording.
  EXPECT_TRUE(log_.Contains("Unexpected componentState 3 in component object " + component.ToString()));

  // Quorum analysis does not know the state either, and says so.
  EXPECT_EQ(Evaluate(cluster_.db(), tree.get(), XERA_EVAL_ACTIVE, true).status, NUK_BAD_PARAM);
  EXPECT_TRUE(log_.Contains("Failed to analyze quorum: "));
}

TEST_F(EvaluationTest, TheActualPolicyNamesTheDisksInUseAndTheirStorageType) {
  const XeraUuid host1 = cluster_.AddHost(1);
  const XeraUuid host2 = cluster_.AddHost(2);
  const XeraUuid host3 = cluster_.AddHost(3);
  // C0 and C1 lie on all-flash disks, C2 on a hybrid one. C3 is created without an ssd, which
  // causes the message checked below.
  const EvalTesting::DiskNames disks{cluster_.AddDisk(host1, true), cluster_.AddDisk(host2, true),
                                     cluster_.AddDisk(host3, false), cluster_.AddDisk(host3, false, false)};
  struct Case {
    const char* tree;
    const char* storageType;
  };
  // The type follows the data components that count. W2 lies on the hybrid disk and does not
  // change AllFlash, flash and hybrid data together give Any, and the absent C0a leaves nothing to
  // judge by.
  const Case cases[] = {{"R1(C0 C1) W2", "AllFlash"},
                        {"R1(C2 C1) W0", "Any"},
                        {"C2", "Hybrid"},
                        {"C3", "Unknown"},
                        {"C0a", "Unknown"}};
  for (const Case& test : cases) {
    XeraConfigTreePtr tree = ParseTree(test.tree, disks);
    EXPECT_EQ(Evaluate(cluster_.db(), tree.get(), XERA_EVAL_ACTIVE).storageType, test.storageType)
        << test.tree;
  }
  EXPECT_TRUE(
      log_.Contains("XeraConfigGetComponentPolicyFromDisk Could not find ssd "
                    "00000000-0000-0000-0000-000000000000 for disk"));

  // The witnesses' disks count whether they come before the data or after it.
  XeraConfigTreePtr tree = ParseTree("W2 R1(C0 C1) W0", disks);
  tree->configuration.checksumPolicy = 0x101;  // Only the low byte counts.
  for (XeraZobConfigNode* node : EvalTesting::Nodes(tree.get())) {
    if (node->type == XeraZobNodeType::kComponent) {
      // Cache reservations of mirror copies add up, 10 + 10 = 20 MiB, and 20/1024 in parts per
      // million is 19531.25, reported as 19531. Capacities do not: a quarter to a half of 1 GiB on
      // both copies stays 25% to 50%.
      node->component.policy.readCacheReservation = 10 * kMiB;
      node->component.policy.capacity = {kGiB / 4, kGiB / 2};
    }
  }
  const Result result = Evaluate(cluster_.db(), tree.get(), XERA_EVAL_ACTIVE);
  // Disk 0 carries data and a witness but is listed once, and the order is 0, 1, 2 although W2
  // comes first in the tree.
  EXPECT_EQ(result.affinity, (std::vector<XeraUuid>{disks[0], disks[1], disks[2]}));
  EXPECT_EQ(result.policy.cacheReservation, 19531U);  // 20 MiB of 1 GiB in parts per million.
  EXPECT_EQ(result.policy.proportionalCapacity.low, 25U);
  EXPECT_EQ(result.policy.proportionalCapacity.high, 50U);
  EXPECT_EQ(result.policy.checksumDisabled, 1U);
  EXPECT_EQ(result.policy.CSN, 5U);
  EXPECT_EQ(result.policy.SCSN, 6U);

  // Components of zero length leave no size to divide by, so both shares are given as 100%.
  XeraConfigTreePtr empty = ParseTree("R1(C0g0 C1g0)", disks);
  const Result emptyResult = Evaluate(cluster_.db(), empty.get(), XERA_EVAL_ACTIVE);
  EXPECT_EQ(emptyResult.policy.proportionalCapacity.low, 100U);
  EXPECT_EQ(emptyResult.policy.proportionalCapacity.high, 100U);
}

// One malformed tree and what evaluation still makes of it: the shape clears wellFormed but leaves
// the status at NUK_OK, and `size` is the size reported all the same.
struct ShapeCase {
  const char* tree;
  std::function<void(XeraZobConfigNode* data)> change;  // Applied to the data subtree; may be empty.
  const char* warning;                                  // Null for a tree without a message.
  uint64_t size;
};

TEST_F(EvaluationTest, MalformedShapesClearWellFormedAndGoOn) {
  const auto disks = EvalTesting::NumberedDisks(6);
  // The smaller copy counts where sizes differ, 10 of 10 and 12 GiB, and a surplus data subtree
  // adds nothing. With a usable block size three RAID5 members give 3 - 1 = 2 GiB, so the 3 GiB
  // and 4 GiB of the last two rows show the fallback to the sum.
  const ShapeCase cases[] = {
      {"R1(C0g10 C1g12)",
       {},
       "Malformed tree.  Found two RAID1 subtrees of different sizes: 10737418240 12884901888",
       10 * kGiB},
      {"RF(C0g10 C1g12)",
       {},
       "Malformed tree.  Found two RAIDF subtrees of different sizes: 10737418240 12884901888",
       10 * kGiB},
      {"R1(C0)", {}, nullptr, kGiB},
      {"R0(C0 C1)", [](XeraZobConfigNode* data) { data->stripe.stripeBlockSize = 1572864; },
       "Configuration tree is invalid stripe block size 1572864.", 2 * kGiB},
      {"R0(C0)", {}, "Malformed tree.  RAID0 node expects 2 or more children, found 1", kGiB},
      {"CC(C0 C1g0)", {}, "Malformed tree.  CONCAT allows only the first child to have zero length", kGiB},
      {"CC(C0)", {}, "Malformed tree.  CONCAT node expects 2 or more children", kGiB},
      {"C0 C1", {}, "Malformed tree.  Expected 1 data bearing subtree, found 2.", kGiB},
      {"R1(C0 C1)", [](XeraZobConfigNode* data) { data->raid1.scope = 7; }, "Unknown scope 7", kGiB},
      {"R5s1(C0 C1 C2)", {}, "Unknown scope 1", 2 * kGiB},
      {"R1(C0 C1)", [](XeraZobConfigNode* data) { data->parent->configuration.checksumPolicy = 3; },
       "Unknown checksum policy 3", kGiB},
      // Block sizes from which no stripe length can be had: the members' sum stands for the size.
      {"R5(C0 C1 C2)", [](XeraZobConfigNode* data) { data->stripe.stripeBlockSize = 0; },
       "RAID5 node with 3 members cannot stripe blocks of 0 bytes", 3 * kGiB},
      {"R6(C0 C1 C2 C3)", [](XeraZobConfigNode* data) { data->stripe.stripeBlockSize = 1ull << 30; },
       "RAID6 node with 4 members cannot stripe blocks of 1073741824 bytes", 4 * kGiB},
  };
  for (const ShapeCase& test : cases) {
    // A capture per row keeps a message from an earlier row from satisfying this one.
    Testing::LogCapture log;
    XeraConfigTreePtr tree = ParseTree(test.tree, disks);
    if (test.change) {
      test.change(XeraConfig_FirstChild(tree.get()));
    }
    // Without a database the components are absent, so they have to be accepted and kept from
    // aging in order to count at all.
    const Result result = Evaluate(nullptr, tree.get(), kActiveAndAbsent, false, kXeraEvalNeverGone);
    EXPECT_EQ(result.status, NUK_OK) << test.tree;
    EXPECT_FALSE(result.wellFormed) << test.tree;
    EXPECT_EQ(result.size, test.size) << test.tree;
    if (test.warning != nullptr) {
      EXPECT_TRUE(log.Contains(test.warning)) << test.tree;
    }
  }
}

TEST_F(EvaluationTest, LogicalSizesOfParityGroupsAndConcatenations) {
  const auto disks = EvalTesting::NumberedDisks(6);
  struct Case {
    const char* tree;
    uint64_t size;
  };
  // Parity takes one member in RAID5, 4 - 1 = 3, and two in RAID6, 6 - 2 = 4. Concatenations and
  // stripes add up, 1 + 2 = 3, and a mirror of two 2 GiB stripes has the size of one copy.
  const Case cases[] = {
      {"R5(C0 C1 C2 C3)", 3 * kGiB}, {"R6(C0 C1 C2 C3 C4 C5)", 4 * kGiB},   {"CC(C0 C1g2)", 3 * kGiB},
      {"R0(C0 C1 C2)", 3 * kGiB},    {"R1(R0(C0 C1) R0(C2 C3))", 2 * kGiB},
  };
  for (const Case& test : cases) {
    XeraConfigTreePtr tree = ParseTree(test.tree, disks);
    const Result result = Evaluate(nullptr, tree.get(), kActiveAndAbsent, false, kXeraEvalNeverGone);
    EXPECT_TRUE(result.wellFormed) << test.tree;
    EXPECT_EQ(result.size, test.size) << test.tree;
    EXPECT_EQ(XeraConfig_EvalNode(XeraConfig_FirstChild(tree.get()))->evalSize, test.size) << test.tree;
    // Each component reserves up to its whole size, and so does the logical size of the whole.
    EXPECT_EQ(result.policy.capacity.high, test.size) << test.tree;
    EXPECT_EQ(result.policy.proportionalCapacity.high, 100U) << test.tree;
  }

  // A parity group's reservations turn from physical bytes into logical ones, rounded up at every step.
  XeraConfigTreePtr parity = ParseTree("R5(C0 C1 C2)", disks);
  for (XeraZobConfigNode* node : EvalTesting::Nodes(parity.get())) {
    if (node->type == XeraZobNodeType::kComponent) {
      node->component.policy.capacity = {kGiB / 3, kGiB};
      // The members reserve 3 * 7 = 21 MiB of physical cache; two thirds of a three-member RAID5
      // hold data, which makes 14 MiB logical.
      node->component.policy.readCacheReservation = 7 * kMiB;
    }
  }
  const Result result = Evaluate(nullptr, parity.get(), kActiveAndAbsent, false, kXeraEvalNeverGone);
  EXPECT_EQ(result.size, 2 * kGiB);
  // A third of each member is 33.3% of the members' sum: 34% once rounded up, of 2 GiB, rounded up.
  EXPECT_EQ(result.policy.capacity.low, 730144441U);
  // 34% of 2147483648 bytes is 730144440.32, which gives the 730144441 above.
  EXPECT_EQ(result.policy.proportionalCapacity.low, 34U);
  EXPECT_EQ(result.policy.cacheReservation, 6836U);  // 14 MiB of 2 GiB, rounded up.
}

TEST_F(EvaluationTest, ALeafWithAChildIsOnlyNotWellFormed) {
  XeraConfigTreePtr tree = ParseTree("R1(C0 C1)", EvalTesting::NumberedDisks(3));
  XeraZobConfigNode* leaf = Child(XeraConfig_FirstChild(tree.get()), 0);
  XeraZobConfigNode* stray = nullptr;
  ASSERT_EQ(XeraConfig_AllocEvalNode(XeraZobNodeType::kComponent, nullptr, &stray), NUK_OK);
  XeraConfig_InitNode(stray, XeraZobNodeType::kComponent);
  stray->component.policy.componentState = kXeraComponentActive;
  // A component below a leaf breaks the shape alone: it shows in wellFormed and the log, while the
  // status stays NUK_OK and the mirror stays available.
  XeraConfig_LinkChild(leaf, stray);

  const Result result = Evaluate(nullptr, tree.get(), kActiveAndAbsent, false, kXeraEvalNeverGone);
  EXPECT_EQ(result.status, NUK_OK);
  EXPECT_FALSE(result.wellFormed);
  EXPECT_TRUE(result.available);
  EXPECT_TRUE(log_.Contains("Malformed tree.  Found a WITNESS/LEAF node with 1 children."));
}

TEST_F(EvaluationTest, TooManyMembersEndTheEvaluationAndFreeWhatItHeld) {
  for (const char* type : {"R0", "R5", "RF"}) {
    std::string text = std::string(type) + "(";
    // One child beyond the limit is the smallest number that has to fail. The children may share
    // disk 0, since their count and not their placement decides.
    for (uint32_t i = 0; i < kXeraEvalMaxChildren + 1; i++) {
      text += "C0 ";
    }
    XeraConfigTreePtr tree = ParseTree(text + ")", EvalTesting::NumberedDisks(1));
    const Result result = Evaluate(nullptr, tree.get(), kActiveAndAbsent, false, kXeraEvalNeverGone);
    EXPECT_EQ(result.status, NUK_BAD_PARAM) << type;
    EXPECT_TRUE(result.storageType.empty());
    EXPECT_TRUE(log_.Contains("node has more than 515 children")) << type;
  }
  // Mirrors keep no vector of their own.
  std::string mirrors = "R1(";
  for (uint32_t i = 0; i < 600; i++) {
    mirrors += "C0 ";
  }
  XeraConfigTreePtr tree = ParseTree(mirrors + ")", EvalTesting::NumberedDisks(1));
  EXPECT_EQ(Evaluate(nullptr, tree.get(), kActiveAndAbsent, false, kXeraEvalNeverGone).status, NUK_OK);
}

TEST_F(EvaluationTest, AFailedQuorumAnalysisLeavesNoConstantTextInTheOutputs) {
  const auto disks = Disks(2);
  XeraConfigTreePtr tree = ParseTree("R1(C0 C1x)", disks);
  MemPool* pool = EvalTesting::HeapPool();
  XeraConfigurationPolicy before{};
  XeraConfigurationPolicy after{};
  after.storageType = const_cast<char*>("stale");  // Left from an earlier use; never freed by evaluation.
  // The call fills `before` and then needs quorum analysis for `after`; the unknown state of C1x
  // makes that analysis fail in between.
  EXPECT_EQ(XeraConfig_EvaluateTree(cluster_.db(), pool, 0, XERA_EVAL_ACTIVE, tree.get(), true, &after,
                                    &before, nullptr, nullptr, nullptr, nullptr),
            NUK_BAD_PARAM);
  EXPECT_STREQ(before.storageType, "Hybrid");
  EXPECT_EQ(before.affinity.count, 1U);
  // The analysis failed before the second output was filled: it holds no text the caller did not get.
  EXPECT_EQ(after.storageType, nullptr);
  EXPECT_EQ(after.affinity.uuids, nullptr);
  // This cleanup depends on the null checked above: the literal from the setup did not come from
  // the pool and must not be passed to Free.
  for (XeraConfigurationPolicy* policy : {&before, &after}) {
    XeraConfigUuidList_Free(pool, &policy->affinity);
    pool->Free(policy->storageType);
  }
}

// Fails the nth allocation of the pool and of the quorum maps, for n = 1, 2, ... until none fires: every
// output is then still the caller's to free, and nothing else is left allocated.
TEST_F(EvaluationTest, ShortMemoryFailsOrShortensTheAnswerAndLeavesNothingBehind) {
  const auto disks = Disks(5);
  XeraConfigTreePtr tree = ParseTree("R1(R0(C0 C1) R0(C2 C3)) W4", disks);
  MemPool* pool = EvalTesting::HeapPool();
  bool failed = false;
  for (uint64_t nth = 1; nth < 1000; nth++) {
    Platform::Faults::Reset();
    Platform::Faults::Fail("pendra.", nth);
    // Zeroed again in each round, so the frees below see this round's outputs or null and not
    // pointers freed in the round before.
    XeraConfigurationPolicy before{};
    XeraConfigurationPolicy after{};
    const NUK_ReturnStatus status =
        XeraConfig_EvaluateTree(cluster_.db(), pool, 0, XERA_EVAL_ACTIVE, tree.get(), true, &after, &before,
                                nullptr, nullptr, nullptr, nullptr);
    // Read before the Reset, which also ends the injection so that the checks and frees below run
    // undisturbed.
    const bool fired = Platform::Faults::Fired() > 0;
    Platform::Faults::Reset();
    // NUK_OK is allowed with a fault, as a failed allocation may just shorten the answer.
    // NUK_FAILURE is what FindOrCreateGroup returns when the map does not take a new group.
    EXPECT_TRUE(status == NUK_OK || status == NUK_NO_MEMORY || status == NUK_FAILURE)
        << nth << ": " << status;
    failed = failed || status != NUK_OK;
    for (XeraConfigurationPolicy* policy : {&before, &after}) {
      XeraConfigUuidList_Free(pool, &policy->affinity);
      pool->Free(policy->storageType);
    }
    // No fault fired, so nth is past the last allocation: this round ran in full and has to
    // succeed, and an earlier one must have failed.
    if (!fired) {
      EXPECT_EQ(status, NUK_OK);
      EXPECT_TRUE(failed);
      return;
    }
  }
  ADD_FAILURE() << "allocations never ran out";
}

TEST_F(EvaluationTest, ReplicaConsolidationAddsUpPhysicalBytesPerFaultDomain) {
  // Disks 0 and 1 are on different hosts of fault domain 1 and disk 2 is in fault domain 2, so two
  // of the three copies share a domain.
  const auto disks = Disks(3, {0, 1, 2}, {1, 1, 2});
  XeraConfigTreePtr tree = ParseTree("R1(C0g30 C1g30 C2g30)", disks);
  XeraZobConfigNode* mirror = XeraConfig_FirstChild(tree.get());
  // The stored objects are 4 MiB larger than what the usage shows: 10 + 20 = 30 GiB is expected
  // for fault domain 1, with the 4 MiB of both left out.
  cluster_.AddComponentObject(Child(mirror, 0)->uuid, 10 * kGiB + 4 * kMiB);
  cluster_.AddComponentObject(Child(mirror, 1)->uuid, 20 * kGiB + 4 * kMiB);
  Child(mirror, 2)->component.policy.capacity = {5 * kGiB, 30 * kGiB};  // Unknown: its reservation counts.

  auto context = std::make_unique<XeraConfigEvalContext>();
  MemPool* pool = EvalTesting::HeapPool();
  ASSERT_EQ(XeraConfig_EvalTreeReplConsolidation(cluster_.db(), pool, 0, XERA_EVAL_ACTIVE, tree.get(),
                                                 context.get()),
            NUK_OK);
  ASSERT_NE(context->fdUsage, nullptr);
  EXPECT_EQ(HashMap_Count(context->fdUsage), 2U);
  const XeraUuid first = EvalTesting::FaultDomain(1);
  const XeraUuid second = EvalTesting::FaultDomain(2);
  EXPECT_EQ(*static_cast<uint64_t*>(HashMap_Get(context->fdUsage, &first)), 30 * kGiB);
  EXPECT_EQ(*static_cast<uint64_t*>(HashMap_Get(context->fdUsage, &second)), 5 * kGiB);
  EXPECT_EQ(context->levels[0].redundancy, 2);
  // The usage map and the three lists of the level pass to the caller, who destroys the map and
  // frees the lists with the evaluation's pool.
  HashMap_DestroyMap(context->fdUsage);
  XeraConfigUuidList_Free(pool, &context->levels[0].disks);
  XeraConfigUuidList_Free(pool, &context->levels[0].hosts);
  XeraConfigUuidList_Free(pool, &context->levels[0].faultDomains);
}

TEST_F(EvaluationTest, RedundantCopiesAreMarkedTransient) {
  const auto disks = Disks(4, {}, {1, 1, 2, 3});
  // C0 and C1 are in fault domain 1, C2 in 2 and C3 in 3. The first stripe covers domains 1 and 2,
  // the second 1 and 3 and the lone copy 2, so both later copies overlap the first, which is kept.
  XeraConfigTreePtr tree = ParseTree("R1(R0(C0 C2) R0(C1 C3) C2) W2", disks);
  XeraZobConfigNode* mirror = Child(tree.get(), 0);
  ASSERT_EQ(XeraConfig_EvaluateTreeMarkRedundant(cluster_.db(), EvalTesting::HeapPool(), 0, XERA_EVAL_ACTIVE,
                                                 tree.get()),
            NUK_OK);
  EXPECT_TRUE(log_.Contains("Setting redundant stuff transient !!!"));
  auto transient = [](XeraZobConfigNode* node) { return node->component.policy.transient != 0; };
  EXPECT_FALSE(transient(Child(Child(mirror, 0), 0)));
  EXPECT_EQ(XeraConfig_EvalNode(Child(mirror, 0))->allTransient, 0);
  // The second stripe shares fault domains with the first, the last copy with the second.
  for (size_t copy : {1, 2}) {
    for (XeraZobConfigNode* node : EvalTesting::Nodes(Child(mirror, copy))) {
      EXPECT_EQ(XeraConfig_EvalNode(node)->allTransient, 1);
      EXPECT_TRUE(node->type != XeraZobNodeType::kComponent || transient(node));
    }
  }
  EXPECT_FALSE(transient(Child(tree.get(), 1)));
}

TEST_F(EvaluationTest, MarkingASubtreeTransientLeavesWitnessesAlone) {
  XeraConfigTreePtr tree = ParseTree("R1(C0 R0(C1 C2)) W3", EvalTesting::NumberedDisks(4));
  XeraConfig_MarkSubtreeTransient(tree.get());
  for (XeraZobConfigNode* node : EvalTesting::Nodes(tree.get())) {
    EXPECT_EQ(XeraConfig_EvalNode(node)->allTransient, 1);
    if (XeraConfig_IsLeafType(node->type)) {
      // allTransient is set on the witness too, but its transient attribute stays 0, so it goes on
      // voting: quorum analysis counts an unaccepted transient member as gone.
      EXPECT_EQ(node->component.policy.transient, node->type == XeraZobNodeType::kComponent ? 1 : 0);
    }
  }
}

TEST_F(EvaluationTest, AccessibilityNeedsAStrictMajorityOfVotesAndTheData) {
  const auto disks = Disks(3);
  MemPool* pool = EvalTesting::HeapPool();
  // C0 holds 2 of the 2 + 1 + 1 = 4 votes, exactly half, which is not a majority. With C1 present
  // in the next tree it is 3 of 4.
  XeraConfigTreePtr minority = ParseTree("R1(C0v2 C1a C2a)", disks);
  EXPECT_FALSE(XeraConfig_IsObjectAccessible(pool, cluster_.db(), minority.get(), XERA_EVAL_ACTIVE, 0, true));
  EXPECT_TRUE(log_.Contains("Obj " + minority->uuid.ToString() + " does not have quorum. Avail 2 total 4"));
  XeraConfigTreePtr majority = ParseTree("R1(C0v2 C1 C2a)", disks);
  EXPECT_TRUE(XeraConfig_IsObjectAccessible(pool, cluster_.db(), majority.get(), XERA_EVAL_ACTIVE, 0, true));

  // Votes without the data: a stripe whose third part is on a disk that no one knows.
  EvalTesting::DiskNames names = disks;
  names.push_back(Testing::Uuid(9999));
  // A stripe has no second copy, so one unreachable part of three takes the data away; the first
  // message checked below is about data and not about quorum.
  XeraConfigTreePtr stripe = ParseTree("R0(C0 C1 C3)", names);
  EXPECT_FALSE(XeraConfig_IsObjectAccessible(pool, cluster_.db(), stripe.get(), XERA_EVAL_ACTIVE, 0, true));
  EXPECT_TRUE(log_.Contains("does not have data availability"));
  EXPECT_TRUE(log_.Contains("Could not find disk " + Testing::Uuid(9999).ToString() + " for comp"));
}

TEST_F(EvaluationTest, QuorumAnalysisGroupsMembersByFaultDomainAndHost) {
  const auto disks = Disks(5, {0, 1, 2, 3, 3}, {1, 1, 2, 3});
  // Present votes are 3 + 1 + 1 for C0 to C2 and 1 for the witness, 6 together; C3a brings the one
  // absent vote.
  XeraConfigTreePtr tree = ParseTree("R1(C0v3 C1 C2 C3a) W4F", disks);
  MemPool* pool = EvalTesting::HeapPool();
  XeraConfigQuorumSummary summary{};
  summary.acceptFlags = XERA_EVAL_ACTIVE;
  uint32_t gone = 0;
  uint32_t absent = 0;
  uint32_t present = 0;
  ASSERT_EQ(XeraConfig_QuorumAnalyzer(cluster_.db(), pool, tree.get(), kXeraEvalNeverGone, &gone, &absent,
                                      &present, &summary),
            NUK_OK);
  EXPECT_EQ(gone, 0U);
  EXPECT_EQ(absent, 1U);
  EXPECT_EQ(present, 6U);
  // Fault domain 1 holds two hosts and four votes; domain 3 only the fast-CCP witness, as the absent
  // component is not grouped without XERA_EVAL_ACCEPT_ABSENT.
  EXPECT_EQ(summary.faultDomainCount, 3U);
  // Fault domain 2 with its single host sets the minimum, and fault domain 1 with 3 + 1 votes the
  // maximum; domain 3 is left out of the minimum because of its fast-CCP witness.
  EXPECT_EQ(summary.minHostsPerFaultDomain, 1U);
  EXPECT_EQ(summary.maxVotesPerFaultDomain, 4U);
  const XeraUuid first = EvalTesting::FaultDomain(1);
  const auto* group = static_cast<const XeraConfigQuorumGroup*>(HashMap_Get(summary.faultDomains, &first));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->componentCount, 2U);
  EXPECT_EQ(HashMap_Count(group->hosts), 2U);
  EXPECT_TRUE(group->hasLiveMember);
  const XeraUuid third = EvalTesting::FaultDomain(3);
  group = static_cast<const XeraConfigQuorumGroup*>(HashMap_Get(summary.faultDomains, &third));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->witnessCount, 1U);
  EXPECT_TRUE(group->hasFastCcp);
  XeraConfigQuorum_FreeSummary(pool, &summary);

  // Gone members only count as gone; absent ones join the groups when accepted.
  summary = {};
  // The analyzer adds to faultDomainCount without resetting it, so the summary is cleared before
  // it is used again.
  summary.acceptFlags = XERA_EVAL_ACTIVE | XERA_EVAL_ACCEPT_ABSENT;
  ASSERT_EQ(XeraConfig_QuorumAnalyzer(cluster_.db(), pool, tree.get(), kXeraEvalNeverGone, nullptr, nullptr,
                                      nullptr, &summary),
            NUK_OK);
  group = static_cast<const XeraConfigQuorumGroup*>(HashMap_Get(summary.faultDomains, &third));
  EXPECT_EQ(group->componentCount, 1U);
  XeraConfigQuorum_FreeSummary(pool, &summary);
  // A null summary asks for totals alone, so there is nothing to free afterwards. C3a moves from
  // absent to gone, as kXeraEvalGoneAtOnce leaves it no time.
  ASSERT_EQ(XeraConfig_QuorumAnalyzer(cluster_.db(), pool, tree.get(), kXeraEvalGoneAtOnce, &gone, &absent,
                                      &present, nullptr),
            NUK_OK);
  EXPECT_EQ(gone, 1U);
  EXPECT_EQ(absent, 0U);
}

}  // namespace
