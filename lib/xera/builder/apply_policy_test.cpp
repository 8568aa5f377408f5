/*
 * Runs both policy passes over small trees and compares what each component ends up with: its
 * size, its lower and upper reservation, its read cache, provisioning and class. Most tests build
 * a tree from the fixture's pool, push one policy down from the root and read the components back
 * in tree order. Since a pass returns no status, a refused tree is recognised by the captured log,
 * the changed flag and the components that kept their zero sizes. The last tests call the sizing
 * helpers and the node constructors directly, the latter with allocation failures injected.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/faults.h"
#include "builder/builder.h"
#include "builder/child_edits.h"
#include "builder_fixture.h"
#include "testing/support.h"
#include "xera_config_tree.h"

namespace {

using BuilderTesting::Add;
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
using enum XeraZobNodeType;

// One tree and policy, with the expected values of each component in tree order; the sizes are
// compared twice, after the first and after a repeated run.
struct ApplyCase {
  const char* name;
  std::function<PoolTree()> tree;
  std::function<void(XeraConfigurationPolicy&)> policy;
  uint64_t addressSpace;
  std::vector<Sized> sizes;
  // False where both the lower reservation and the read cache stay 0. Sizes and upper bounds still
  // move in those cases, so the changed flag does not follow them.
  bool reserves = true;  // A reservation moves the first time.
};

// Read cache is given in millionths of the size, so 10000 is 1 %, and the result lies above the
// exact product even when that is whole: 1 % of 100 GiB gives 1 GiB + 1. Three mirrors split 10000
// into 3334 each, rounded up, and 100 GiB * 0.003334 = 357985524.12 gives 357985525.
TEST(ApplyPolicy, SizesEachComponentByItsShareOfTheObject) {
  const std::vector<ApplyCase> cases = {
      {"mirrors take the whole object",
       [] { return GroupTree(kRaid1, 2); },
       [](XeraConfigurationPolicy& p) {
         // Each mirror holds the full 10 GiB, so the 50 % floor is 5 GiB on both and is not
         // divided between them.
         p.proportionalCapacity = {50, 100};
       },
       10 * kGiB,
       {{10 * kGiB, 5 * kGiB, 10 * kGiB, 0, 1, 7}, {10 * kGiB, 5 * kGiB, 10 * kGiB, 0, 1, 7}}},
      // The member after the whole blocks gets what is left of the last one, which is nothing here. Stripe
      // members inherit neither provisioning nor class.
      {"stripes",
       [] { return GroupTree(kRaid0, 3); },
       [](XeraConfigurationPolicy& p) {
         // Ten 1 MiB blocks over three members fall as 4, 3 and 3. The floor is 60 % of the object
         // and scales with the member's size, rounded up: 0.6 * 4 MiB = 2516582.4 gives 2516583.
         p.capacity = {6 * kMiB, 10 * kMiB};
       },
       10 * kMiB,
       {{4 * kMiB, 2516583, 4 * kMiB, 0},
        {3 * kMiB, 1887437, 3 * kMiB, 0},
        {3 * kMiB, 1887437, 3 * kMiB, 0}}},
      // Member 2 holds the last stripe's parity, member 3 its data.
      {"a RAID_5 group",
       [] { return GroupTree(kRaid5, 4); },
       [](XeraConfigurationPolicy&) {},
       3 * kMiB + 512 * kKiB,
       {{kMiB, 0, kMiB, 0},
        {kMiB, 0, kMiB, 0},
        {kMiB + 512 * kKiB, 0, kMiB + 512 * kKiB, 0},
        {kMiB + 512 * kKiB, 0, kMiB + 512 * kKiB, 0}},
       false},
      {"a concatenation",
       [] { return GroupTree(kConcatenation, 3); },
       [](XeraConfigurationPolicy& p) {
         // A concatenation divides absolute bounds by the member count, not by size: 1000 / 3
         // rounds up to 334, also for the last member, which is 100 bytes longer than the others.
         p.capacity = {1000, 3 * kKiB};
       },
       3 * kKiB + 100,
       {{1024, 334, 1024, 0}, {1024, 334, 1024, 0}, {1124, 334, 1124, 0}}},
      {"1 % of read cache",
       [] { return GroupTree(kRaidF, 1); },
       [](XeraConfigurationPolicy& p) { p.cacheReservation = 10000; },
       100 * kGiB,
       {{100 * kGiB, 0, 100 * kGiB, 0, 1, 7}},
       false},
      {"read cache without a RAID_F",
       [] { return GroupTree(kConfiguration, 1); },
       [](XeraConfigurationPolicy& p) { p.cacheReservation = 10000; },
       100 * kGiB,
       {{100 * kGiB, 0, 100 * kGiB, kGiB + 1, 1, 7}}},
      {"mirrors share the read cache",
       [] { return GroupTree(kRaid1, 3); },
       [](XeraConfigurationPolicy& p) { p.cacheReservation = 10000; },
       100 * kGiB,
       {{100 * kGiB, 0, 100 * kGiB, 357985525, 1, 7},
        {100 * kGiB, 0, 100 * kGiB, 357985525, 1, 7},
        {100 * kGiB, 0, 100 * kGiB, 357985525, 1, 7}}},
      {"mirrored stripes",
       [] {
         // Stripes and a plain configuration sit side by side under the mirrors. Both start from
         // the same 3 MiB, but only the component under the configuration inherits provisioning
         // and class.
         PoolTree root(XeraConfig_AllocNode(HeapPool(), kConfiguration));
         XeraZobConfigNode* mirrors = Add(root.get(), kRaid1);
         AddGroup(mirrors, kRaid0, 2);
         AddGroup(mirrors, kConfiguration, 1);
         return root;
       },
       [](XeraConfigurationPolicy& p) {
         // A percentage goes down unchanged and is applied to each component's own size, rounded
         // up: 10 % of 2 MiB is 209715.2 and gives 209716.
         p.proportionalCapacity = {10, 100};
       },
       3 * kMiB,
       {{2 * kMiB, 209716, 2 * kMiB, 0}, {kMiB, 104858, kMiB, 0}, {3 * kMiB, 314573, 3 * kMiB, 0, 1, 7}}},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    PoolTree root = c.tree();
    XeraConfigurationPolicy policy = ProvisionedPolicy(c.policy);
    bool changed = false;
    XeraConfig_ApplyPolicy(nullptr, &policy, c.addressSpace, 7, root.get(), &changed);
    EXPECT_EQ(SizesOf(root.get()), c.sizes);
    EXPECT_EQ(changed, c.reserves);
    // The same policy again must find nothing to move, so the flag has to turn false even though
    // it was left true by the first run.
    XeraConfig_ApplyPolicy(nullptr, &policy, c.addressSpace, 7, root.get(), &changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(SizesOf(root.get()), c.sizes);
  }
}

TEST(ApplyPolicy, SetsTheBlockSizeAndTheRootsSwitches) {
  PoolTree root = GroupTree(kRaid6, 6);
  XeraZobConfigNode* group = XeraConfig_FirstChild(root.get());
  // Any size other than 1 MiB will do here, so that the overwrite can be seen.
  group->stripe.stripeBlockSize = 4 * kMiB;
  // Bits above the low byte belong to the setting's other uses and must survive: (0x300 & ~0xFF) |
  // 1 is 0x301. The byte is written when the walk enters the root's child, not the root itself.
  root->configuration.checksumPolicy = 0x300;
  XeraConfigurationPolicy policy{};
  policy.checksumDisabled = 1;
  policy.disableReadCache = 1;
  XeraConfig_ApplyPolicy(nullptr, &policy, 8 * kMiB, 0, root.get(), nullptr);
  EXPECT_EQ(group->stripe.stripeBlockSize, kMiB);
  EXPECT_EQ(root->configuration.checksumPolicy, 0x301U);
  EXPECT_EQ(root->configuration.disableReadCache, 1U);

  // The low byte is replaced and not just added to, so enabling checksums again must clear the
  // bit.
  policy.checksumDisabled = 0;
  XeraConfig_ApplyPolicy(nullptr, &policy, 8 * kMiB, 0, root.get(), nullptr);
  EXPECT_EQ(root->configuration.checksumPolicy, 0x300U);
}

TEST(ApplyPolicy, LeavesTransientComponentsAlone) {
  PoolTree root = GroupTree(kRaid1, 2);
  XeraZobConfigNode* transient = XeraConfig_ChildAt(XeraConfig_FirstChild(root.get()), 1);
  // The flag must keep the second mirror out of sizing; its preset size of 3 would be overwritten
  // by 1 GiB otherwise. The first mirror still reserves, which is why the changed flag is
  // expected.
  transient->component.policy.transient = 1;
  transient->component.policy.addressSpace = 3;
  XeraConfigurationPolicy policy{};
  policy.proportionalCapacity = {100, 100};
  bool changed = false;
  XeraConfig_ApplyPolicy(nullptr, &policy, kGiB, 1, root.get(), &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(SizesOf(root.get()), (std::vector<Sized>{{kGiB, kGiB, kGiB, 0, 0, 1}, {3, 0, 0, 0}}));
}

TEST(ApplyPolicy, AParityGroupWithoutDataEndsTheWalk) {
  Testing::LogCapture log;
  PoolTree root(XeraConfig_AllocNode(HeapPool(), kConfiguration));
  XeraZobConfigNode* mirrors = Add(root.get(), kRaid1);
  AddGroup(mirrors, kConfiguration, 1);
  // Two members are all parity in a RAID_6, so the pass has no data share to compute and stops
  // here, between two groups that would be fine on their own.
  AddGroup(mirrors, kRaid6, 2);
  AddGroup(mirrors, kConfiguration, 1);
  XeraConfigurationPolicy policy{};
  policy.proportionalCapacity = {100, 100};
  bool changed = false;
  XeraConfig_ApplyPolicy(nullptr, &policy, kMiB, 0, root.get(), &changed);
  EXPECT_TRUE(log.Contains("Finalization callback failed: "));
  // What was done before the failure shows.
  EXPECT_TRUE(changed);
  // Component 0 was sized before the failure, component 1 belongs to the refused group, and
  // component 3 comes after it and is never reached.
  const std::vector<Sized> sizes = SizesOf(root.get());
  ASSERT_EQ(sizes.size(), 4U);
  EXPECT_EQ(sizes[0].addressSpace, kMiB);
  EXPECT_EQ(sizes[1].addressSpace, 0U);
  EXPECT_EQ(sizes[3].addressSpace, 0U);
}

// A parity group needs one data member beyond its parity members: RAID_5 two, RAID_6 three. Both
// passes refuse a smaller group before sizing any member of it.
TEST(ApplyPolicy, AParityGroupNeedsADataMemberBeyondItsParity) {
  // The status text is part of the expected message, so a failure for some other reason does not
  // count as the refusal.
  const std::string refused =
      std::string("Finalization callback failed: ") + NUK_ReturnStatusToString(NUK_BAD_PARAM);
  const std::function<void(XeraZobConfigNode*, bool*)> passes[] = {
      [](XeraZobConfigNode* root, bool* changed) {
        XeraConfigurationPolicy policy{};
        policy.proportionalCapacity = {100, 100};
        XeraConfig_ApplyPolicy(nullptr, &policy, kMiB, 0, root, changed);
      },
      [](XeraZobConfigNode* root, bool* changed) {
        // This pass keeps the block size it finds, and refuses 0 with the same status as a group
        // that is too small. Without this line the member count would not be what is tested.
        XeraConfig_FirstChild(root)->stripe.stripeBlockSize = kMiB;
        XeraConfigurationPolicy policy{};
        policy.proportionalCapacity = {100, 100};
        // With no update function the components are resized without any disk lookup, so no
        // database is needed.
        XeraConfig_ApplyPolicyWithDbUpdate(nullptr, nullptr, &policy, kMiB, root, changed, nullptr);
      },
  };
  for (const auto& [type, parity] : {std::pair{kRaid5, 1U}, std::pair{kRaid6, 2U}}) {
    for (const uint32_t members : {parity, parity + 1}) {
      for (size_t pass = 0; pass < std::size(passes); pass++) {
        SCOPED_TRACE(std::string(XeraConfig_NodeTypeName(type)) + " of " + std::to_string(members) +
                     ", pass " + std::to_string(pass));
        Testing::LogCapture log;
        PoolTree root = GroupTree(type, members);
        bool changed = false;
        passes[pass](root.get(), &changed);
        const bool accepted = members > parity;
        EXPECT_EQ(log.Contains(refused), !accepted);
        EXPECT_EQ(changed, accepted);
        for (const Sized& sized : SizesOf(root.get())) {
          // The smallest accepted group has one data member, which takes the whole 1 MiB block;
          // each parity member is as large, so all members come out equal.
          EXPECT_EQ(sized.addressSpace, accepted ? kMiB : 0);
        }
      }
    }
  }
}

// 25 % of 1001 is 250.25, which becomes 251. The result goes into the evaluation node and not into
// the component's policy, and the transient member of the same size stays at 0.
TEST(ComponentSizing, ProportionalReservationsRoundUp) {
  PoolTree root = GroupTree(kRaid1, 2);
  XeraZobConfigNode* mirrors = XeraConfig_FirstChild(root.get());
  XeraConfig_ChildAt(mirrors, 0)->component.policy.addressSpace = 1001;
  XeraConfig_ChildAt(mirrors, 1)->component.policy.addressSpace = 1001;
  XeraConfig_ChildAt(mirrors, 1)->component.policy.transient = 1;
  ASSERT_EQ(XeraConfig_SetProportionalReservation(25, root.get()), NUK_OK);
  EXPECT_EQ(XeraConfig_EvalNode(XeraConfig_ChildAt(mirrors, 0))->proportionalReservation, 251U);
  EXPECT_EQ(XeraConfig_EvalNode(XeraConfig_ChildAt(mirrors, 1))->proportionalReservation, 0U);
}

// The reservation is the larger of the whole component's own and the floor passed in, as a part of
// the object: max(2 MiB, 5 MiB) of 10 MiB is 50 %. Member 0 of 3 holds 4 MiB and so reserves 2
// MiB.
TEST(ComponentSizing, AStripeMemberTakesItsPartOfTheLargerReservation) {
  PoolTree whole(XeraConfig_NewComponentNode(HeapPool(), Testing::Uuid(1), Testing::Uuid(2), nullptr));
  whole->component.policy.addressSpace = 10 * kMiB;
  whole->component.policy.capacity = {2 * kMiB, 10 * kMiB};
  // The policy below leaves provisioning at 0, so the 1 expected of the member can come only from
  // this component.
  whole->component.policy.fullyProvisioned = 1;
  PoolTree member(XeraConfig_NewComponentNode(HeapPool(), Testing::Uuid(3), Testing::Uuid(4), nullptr));
  XeraConfigurationPolicy policy{};
  policy.cacheReservation = 10000;

  // 50 % of the 4 MiB share.
  ASSERT_EQ(
      XeraConfig_SizeStripeComponent(&policy, 10 * kMiB, nullptr, whole.get(), 5 * kMiB, 3, 0, member.get()),
      NUK_OK);
  // A reference into the member, so the checks after the second call see its new values.
  const XeraComponentPolicy& p = member->component.policy;
  EXPECT_EQ(std::tie(p.addressSpace, p.capacity.low, p.capacity.high, p.fullyProvisioned),
            std::make_tuple(4 * kMiB, 2 * kMiB, 4 * kMiB, 1U));
  // 1 % of the member's own 4 MiB is 41943.04, rounded up; it is not divided among the three
  // members.
  EXPECT_EQ(p.readCacheReservation, 41944U);
  // A floor above the whole object's size still reserves no more than the share.
  ASSERT_EQ(
      XeraConfig_SizeStripeComponent(&policy, 10 * kMiB, nullptr, whole.get(), 30 * kMiB, 3, 1, member.get()),
      NUK_OK);
  EXPECT_EQ(p.capacity.low, 3 * kMiB);
  // A member count of 0 would leave nothing to divide by and is refused.
  EXPECT_EQ(XeraConfig_SizeStripeComponent(&policy, 10 * kMiB, nullptr, whole.get(), 0, 0, 0, member.get()),
            NUK_BAD_PARAM);
}

TEST(Constructors, MakeZeroedNodesAndReturnThemToThePool) {
  Platform::Faults::Reset();
  PoolTree root(XeraConfig_NewNodeWithFlags(HeapPool(), kConfiguration, 0x5));
  EXPECT_EQ(root->configuration.flags, 0x5U);
  EXPECT_EQ(root->parent, nullptr);
  EXPECT_TRUE(root->children.IsEmpty());
  EXPECT_TRUE(XeraConfig_EvalNode(root.get())->builderLink.IsEmpty());

  // The same flags argument lands in the component policy for a witness, but in the configuration
  // fields for the root above.
  XeraZobConfigNode* witness = XeraConfig_NewNodeWithFlags(HeapPool(), kWitness, 0x10);
  EXPECT_EQ(witness->component.policy.isWitness, 1);
  EXPECT_EQ(witness->component.policy.flags, 0x10U);
  ASSERT_EQ(XeraConfig_AddChildNode(HeapPool(), root.get(), witness), NUK_OK);

  XeraComponentPolicy attributes{};
  attributes.componentState = 5;
  XeraZobConfigNode* component =
      XeraConfig_NewComponentNode(HeapPool(), Testing::Uuid(1), Testing::Uuid(2), &attributes);
  EXPECT_EQ(component->uuid, Testing::Uuid(1));
  EXPECT_EQ(component->component.diskUuid, Testing::Uuid(2));
  EXPECT_EQ(component->component.policy.componentState, 5U);
  ASSERT_EQ(XeraConfig_AddChildNode(HeapPool(), root.get(), component), NUK_OK);

  XeraConfigurationPolicy* policy = XeraConfig_AllocPolicy(HeapPool());
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->capacity.high, 0U);
  // The policy hangs on no node, so freeing the tree below would not return it.
  HeapPool()->Free(policy);

  // The four constructors that follow must each pass the failure on as null, without storing flags
  // or uuids in a node they did not get.
  Platform::Faults::Fail("pendra.MemPool.allocateZeroed", 1, 1, 4);
  EXPECT_EQ(XeraConfig_AllocNode(HeapPool(), kRaid1), nullptr);
  EXPECT_EQ(XeraConfig_NewComponentNode(HeapPool(), Testing::Uuid(1), Testing::Uuid(2), nullptr), nullptr);
  EXPECT_EQ(XeraConfig_NewNodeWithFlags(HeapPool(), kRaid0, 1), nullptr);
  EXPECT_EQ(XeraConfig_AllocPolicy(HeapPool()), nullptr);
  Platform::Faults::Reset();
  EXPECT_EQ(Platform::Faults::Calls("pendra.MemPool.allocateZeroed"), 0U);
  // release() gives up ownership first, so that the tree is not freed a second time when `root`
  // goes out of scope. The count was cleared by the reset, so the last check shows that freeing
  // allocates nothing.
  XeraConfig_FreeTree(HeapPool(), root.release());
  EXPECT_EQ(Platform::Faults::Calls("pendra.MemPool.allocateZeroed"), 0U);
}

}  // namespace
