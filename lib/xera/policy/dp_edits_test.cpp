// The data-protection attributes of a policy: presence, removal, comparison, copying out and in, and the
// consistency group.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "testing/policy_text.h"
#include "testing/support.h"
#include "xera_expr_marshal.h"
#include "xera_policy_desc.h"
#include "xera_policy_edits.h"

namespace {

using PolicyText::Parse;
using PolicyText::Render;

constexpr char kGroup[] = "5a000000-0000-4000-8000-000000000001";
const std::string kProtected =
    std::string(R"([["stripeWidth", 2], ["localSnapshotFrequency", 60], ["protectionCgUuid", uuid:)") +
    kGroup + R"(], ["isProtectionCgLeader", 1], ["remoteRpo", 15], ["remotePolicyTag", "gold"]])";

uint8_t HasDp(const PolicyText::Buffer& policy) {
  uint8_t has = 9;
  EXPECT_EQ(XERA_HasDpPolicy(policy.data(), policy.length, &has), NUK_OK);
  return has;
}

// A data-protection record that frees its text with the allocator the edits use.
struct DpRecord {
  XeraDataProtectionPolicy record{};
  ~DpRecord() { ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraDataProtectionPolicyDesc, &record); }
};

TEST(DpEdits, RemovingTheProtectionKeepsEverythingElse) {
  PolicyText::Buffer policy = Parse(kProtected);
  EXPECT_EQ(HasDp(policy), 1);
  EXPECT_EQ(HasDp(Parse(R"([["stripeWidth", 2], ["remotePolicyTag", ""]])")), 1)
      << "an empty text is present";
  ASSERT_EQ(XERA_RemoveDpPolicy(policy.data(), &policy.length), NUK_OK);
  EXPECT_EQ(Render(policy), R"([["stripeWidth", 2]])");
  EXPECT_EQ(HasDp(policy), 0);
}

TEST(DpEdits, PoliciesProtectAlikeWhenTheComparedAttributesAgree) {
  const auto with = [](const std::string& attributes) {
    return Parse(R"([["stripeWidth", 2], )" + attributes + "]");
  };
  const std::string base =
      std::string(R"(["localSnapshotFrequency", 60], ["protectionCgUuid", uuid:)") + kGroup + "]";
  const struct {
    const char* label;
    std::string a;
    std::string b;
    NUK_ReturnStatus status;
    uint8_t same;
  } kCases[] = {
      {"remote attributes and the leader do not count",
       base + R"(, ["remoteRpo", 15], ["isProtectionCgLeader", 1])",
       base + R"(, ["remoteRpo", 30], ["remotePolicyTag", "x"])", NUK_OK, 1},
      {"present on one side only", base, R"(["protectionCgUuid", uuid:)" + std::string(kGroup) + "]", NUK_OK,
       0},
      {"another group", base,
       R"(["localSnapshotFrequency", 60], ["protectionCgUuid", uuid:)"
       "5a000000-0000-4000-8000-000000000002]",
       NUK_OK, 0},
      {"another archival count", base + R"(, ["archivalMonthlyRestorePoints", 3])",
       base + R"(, ["archivalMonthlyRestorePoints", 4])", NUK_OK, 0},
      {"a present 0 is not an absent one", base + R"(, ["localInstancesRetained", 0])", base, NUK_OK, 0},
      {"no protection on one side", base, R"(["iopsLimit", 5])", NUK_BAD_PARAM, 0},
      {"no protection on the other", R"(["iopsLimit", 5])", base, NUK_BAD_PARAM, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const PolicyText::Buffer a = with(c.a);
    const PolicyText::Buffer b = with(c.b);
    uint8_t same = 9;
    EXPECT_EQ(XERA_AreDpPoliciesSame(a.data(), a.length, b.data(), b.length, &same), c.status);
    EXPECT_EQ(same, c.same);
  }
}

TEST(DpEdits, CopyingOutFillsOnlyThePresentAttributes) {
  const PolicyText::Buffer policy = Parse(kProtected);
  DpRecord dp;
  dp.record.archivalArchiveMth = 9;
  dp.record.archivalArchiveMthFlags = kXeraPolicyPresent;
  dp.record.remoteRpo = 4;
  uint8_t has = 9;
  ASSERT_EQ(XERA_CheckAndGetDpPolicy(policy.data(), policy.length, &has, &dp.record), NUK_OK);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(dp.record.localSnapshotFrequency, 60U);
  EXPECT_EQ(dp.record.localSnapshotFrequencyFlags, kXeraPolicyPresent);
  EXPECT_EQ(dp.record.protectionCgUuid.ToString(), kGroup);
  EXPECT_EQ(dp.record.isProtectionCgLeader, 1U);
  EXPECT_EQ(dp.record.remoteRpo, 15U);
  ASSERT_NE(dp.record.remotePolicyTag, nullptr);
  EXPECT_STREQ(dp.record.remotePolicyTag, "gold");
  EXPECT_EQ(dp.record.archivalArchiveMth, 9U) << "absent from the policy, so left as it was";
  EXPECT_EQ(dp.record.localInstancesRetainedFlags, 0U);

  // A present but empty tag comes out as a text of its own, not as null.
  const PolicyText::Buffer empty = Parse(R"([["remotePolicyTag", ""]])");
  DpRecord emptyDp;
  ASSERT_EQ(XERA_CheckAndGetDpPolicy(empty.data(), empty.length, &has, &emptyDp.record), NUK_OK);
  ASSERT_NE(emptyDp.record.remotePolicyTag, nullptr);
  EXPECT_STREQ(emptyDp.record.remotePolicyTag, "");
  EXPECT_EQ(emptyDp.record.remotePolicyTagFlags, kXeraPolicyPresent);

  const PolicyText::Buffer plain = Parse(R"([["stripeWidth", 2]])");
  DpRecord untouched;
  untouched.record.remoteRpo = 4;
  ASSERT_EQ(XERA_CheckAndGetDpPolicy(plain.data(), plain.length, &has, &untouched.record), NUK_OK);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(untouched.record.remoteRpo, 4U);
  EXPECT_EQ(XERA_CheckAndGetDpPolicy(plain.data(), plain.length, &has, nullptr), NUK_BAD_PARAM);
  EXPECT_EQ(has, 0);
}

TEST(DpEdits, SettingCopiesInThePresentAttributesAndLeavesTheRecordAlone) {
  PolicyText::Buffer policy =
      Parse(R"([["stripeWidth", 2], ["remoteRpo", 15], ["remotePolicyTag", "gold"]])");
  XeraDataProtectionPolicy dp{};
  dp.localInstancesRetained = 3;
  dp.localInstancesRetainedFlags = kXeraPolicyPresent;
  dp.targetSourceCgUuid = *XeraUuid::Parse(kGroup);
  dp.targetSourceCgUuidFlags = kXeraPolicyPresent;
  dp.remotePolicyTagFlags = kXeraPolicyPresent;  // Present but null: the empty tag.
  dp.remoteRpo = 99;                             // Not present: the policy keeps its own.
  const XeraDataProtectionPolicy before = dp;
  ASSERT_EQ(XERA_SetDpPolicyInXeraPolicy(policy.data(), &policy.length, &dp), NUK_OK);
  EXPECT_EQ(Render(policy),
            std::string(R"([["stripeWidth", 2], ["localInstancesRetained", 3], )") +
                R"(["remoteRpo", 15], ["remotePolicyTag", ""], ["targetSourceCgUuid", uuid:)" + kGroup +
                "]]");
  EXPECT_EQ(std::memcmp(&dp, &before, sizeof dp), 0);

  dp = {};
  const char tag[] = "silver";
  dp.remotePolicyTag = const_cast<char*>(tag);
  dp.remotePolicyTagFlags = kXeraPolicyPresent;
  ASSERT_EQ(XERA_SetDpPolicyInXeraPolicy(policy.data(), &policy.length, &dp), NUK_OK);
  EXPECT_NE(Render(policy).find(R"(["remotePolicyTag", "silver"])"), std::string::npos);
  EXPECT_EQ(XERA_SetDpPolicyInXeraPolicy(policy.data(), &policy.length, nullptr), NUK_BAD_PARAM);
}

TEST(DpEdits, TheConsistencyGroupAndItsLeader) {
  PolicyText::Buffer policy = Parse(R"([["stripeWidth", 2]])");
  XeraUuid group{};
  uint32_t leader = 7;
  {
    const Testing::LogCapture log;
    EXPECT_EQ(XERA_GetCgIdInXeraPolicy(policy.data(), policy.length, &group), NUK_NOT_FOUND);
    EXPECT_EQ(XERA_GetCgLeaderInXeraPolicy(policy.data(), policy.length, &leader), NUK_NOT_FOUND);
    EXPECT_TRUE(log.Contains(" XERA_GetCgIdInXeraPolicy: CgId not present in given policy."));
    EXPECT_TRUE(
        log.Contains(" XERA_GetCgLeaderInXeraPolicy: isProtectionCgLeader not present in given policy."));
  }
  const XeraUuid set = *XeraUuid::Parse(kGroup);
  ASSERT_EQ(XERA_SetCgIdInXeraPolicy(policy.data(), &policy.length, &set), NUK_OK);
  ASSERT_EQ(XERA_SetCgLeaderInXeraPolicy(policy.data(), &policy.length, 0), NUK_OK);
  EXPECT_EQ(Render(policy), std::string(R"([["stripeWidth", 2], ["protectionCgUuid", uuid:)") + kGroup +
                                R"(], ["isProtectionCgLeader", 0]])")
      << "set values are written even when they are the default";
  ASSERT_EQ(XERA_GetCgIdInXeraPolicy(policy.data(), policy.length, &group), NUK_OK);
  EXPECT_EQ(group, set);
  ASSERT_EQ(XERA_GetCgLeaderInXeraPolicy(policy.data(), policy.length, &leader), NUK_OK);
  EXPECT_EQ(leader, 0U);
  EXPECT_EQ(XERA_GetCgIdInXeraPolicy(policy.data(), policy.length, nullptr), NUK_BAD_PARAM);
  EXPECT_EQ(XERA_SetCgIdInXeraPolicy(policy.data(), &policy.length, nullptr), NUK_BAD_PARAM);
  EXPECT_EQ(XERA_GetCgLeaderInXeraPolicy(policy.data(), policy.length, nullptr), NUK_BAD_PARAM);
}

// Every edit of a policy that does not parse: the reader's status, its report, and the caller's buffer
// and length as they were.
TEST(DpEdits, APolicyThatDoesNotParseIsReportedAndLeftAlone) {
  const uint8_t garbage[] = {0xFF, 0x00, 0x13, 0x00};
  const XeraUuid uuid = *XeraUuid::Parse(kGroup);
  XeraDataProtectionPolicy dp{};
  dp.remoteRpoFlags = kXeraPolicyPresent;
  const struct {
    const char* operation;
    const char* report;
    std::function<NUK_ReturnStatus(void*, uint32_t*)> call;
  } kCases[] = {
      {"XERA_HasDpPolicy", "Failed to unmarshal policy",
       [](void* p, uint32_t* n) {
         uint8_t has = 0;
         return XERA_HasDpPolicy(p, *n, &has);
       }},
      {"XERA_RemoveDpPolicy", "Failed to unmarshal policy", XERA_RemoveDpPolicy},
      {"XERA_AreDpPoliciesSame", "Unmarshal policy failed",
       [](void* p, uint32_t* n) {
         uint8_t same = 0;
         return XERA_AreDpPoliciesSame(p, *n, p, *n, &same);
       }},
      {"XERA_CheckAndGetDpPolicy", "Unmarshal policy failed",
       [](void* p, uint32_t* n) {
         uint8_t has = 0;
         XeraDataProtectionPolicy out{};
         return XERA_CheckAndGetDpPolicy(p, *n, &has, &out);
       }},
      {"XERA_SetDpPolicyInXeraPolicy", "Failed to unmarshal policy",
       [&](void* p, uint32_t* n) { return XERA_SetDpPolicyInXeraPolicy(p, n, &dp); }},
      {"XERA_SetCgIdInXeraPolicy", "Failed to unmarshal policy",
       [&](void* p, uint32_t* n) { return XERA_SetCgIdInXeraPolicy(p, n, &uuid); }},
      {"XERA_SetCgLeaderInXeraPolicy", "Failed to unmarshal policy",
       [](void* p, uint32_t* n) { return XERA_SetCgLeaderInXeraPolicy(p, n, 1); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.operation);
    PolicyText::Buffer policy;
    std::memcpy(policy.data(), garbage, sizeof garbage);
    policy.length = sizeof garbage;
    const PolicyText::Buffer original = policy;
    const Testing::LogCapture log;
    EXPECT_EQ(c.call(policy.data(), &policy.length), NUK_BAD_PARAM);
    EXPECT_TRUE(log.Contains(std::string(" ") + c.operation + ": " + c.report + ": "));
    EXPECT_EQ(policy.length, original.length);
    EXPECT_EQ(std::memcmp(policy.data(), original.data(), XERA_POLICY_EDIT_ROOM), 0);
  }
}

}  // namespace
