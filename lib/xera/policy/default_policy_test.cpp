// Policy classes and their default policy files: written, read back, cleared, refused, and replaced by
// the built-in policy wherever a file cannot serve.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

#include "base/faults.h"
#include "base/root.h"
#include "records_fixture.h"
#include "testing/policy_text.h"
#include "testing/support.h"
#include "xera_policy.h"

namespace {

namespace Faults = Platform::Faults;
using RecordsTesting::Aligned;

constexpr XeraPayloadRecord kPolicy{TESSREntryType::POLICY, kXeraConfigurationPolicyName,
                                    kXeraConfigurationPolicyDesc, sizeof(XeraConfigurationPolicy),
                                    XeraPayloadForm::kAttributeList};
constexpr char kBuiltIn[] = R"([["hostFailuresToTolerate", 1]])";
constexpr char kBuiltInForced[] = R"([["hostFailuresToTolerate", 1], ["forceProvisioning", 1]])";
constexpr char kConversionWarning[] = "XERA: Error converting text policy to binary: ";
constexpr uint32_t kRoomy = 64 * 1024;

std::string PathOf(const char* className) {
  return Platform::ResolvePath(std::string("/etc/drumel/xera/xera-policy-") + className);
}

std::string Text(const Aligned& expression) {
  return PolicyText::Render(expression.data(), static_cast<uint32_t>(expression.size()));
}

// A policy with every attribute set.
Aligned FilledPolicy() {
  RecordsTesting::Filler filler(Testing::Seed());
  XeraConfigurationPolicy policy{};
  filler.Fill(kPolicy.desc, &policy);
  Aligned value;
  EXPECT_EQ(RecordsTesting::Write(kPolicy, &policy, &value), NUK_OK);
  XeraHealthPolicy_Dealloc(&policy);
  return value;
}

NUK_ReturnStatus Store(XeraPolicyClass policyClass, const Aligned& policy) {
  return XERA_SetDefaultPolicy(policyClass, static_cast<uint32_t>(policy.size()), policy.data());
}

struct Fetched {
  NUK_ReturnStatus status;
  Aligned policy;
};

Fetched Fetch(XeraPolicyClass policyClass, uint32_t size = kRoomy) {
  Fetched fetched{NUK_OK, Aligned(size)};
  uint32_t length = size;
  fetched.status = XERA_GetDefaultPolicy(policyClass, &length, fetched.policy.data());
  fetched.policy.Resize(length);
  return fetched;
}

XeraPolicyClass Class(int32_t number) { return static_cast<XeraPolicyClass>(number); }

TEST(PolicyClasses, HaveOneNameEach) {
  const struct {
    int32_t number;
    const char* name;
  } kNames[] = {{1, "cluster"}, {2, "vdisk"},   {3, "vmnamespace"}, {4, "vmswap"},
                {5, "vmem"},    {0, "unknown"}, {6, "unknown"},     {-1, "unknown"}};
  for (const auto& entry : kNames) {
    EXPECT_STREQ(XERA_PolicyClassToString(Class(entry.number)), entry.name);
    if (entry.number >= 1 && entry.number <= 5) {
      EXPECT_EQ(XERA_StringToPolicyClass(entry.name), Class(entry.number));
    }
  }
  for (const char* text : {"VDISK", "vdisk ", "vdis", "", "unknown"}) {
    EXPECT_EQ(XERA_StringToPolicyClass(text), XeraPolicyClass::kUnknown) << '"' << text << '"';
  }
  EXPECT_EQ(XERA_StringToPolicyClass(nullptr), XeraPolicyClass::kUnknown);
}

TEST(DefaultPolicies, AStoredPolicyReadsBackForItsClassAlone) {
  const Aligned policy = FilledPolicy();
  ASSERT_EQ(Store(XeraPolicyClass::kVdisk, policy), NUK_OK);
  EXPECT_EQ(Testing::ReadFile(PathOf("vdisk")), Text(policy));  // The text and nothing else.

  const Fetched fetched = Fetch(XeraPolicyClass::kVdisk);
  ASSERT_EQ(fetched.status, NUK_OK);
  EXPECT_EQ(Text(fetched.policy), Text(policy));
  EXPECT_EQ(Text(Fetch(XeraPolicyClass::kCluster).policy), kBuiltIn);

  // Numbers that are no class share the one file named "unknown".
  ASSERT_EQ(Store(Class(6), policy), NUK_OK);
  EXPECT_TRUE(std::filesystem::exists(PathOf("unknown")));
  EXPECT_EQ(Text(Fetch(Class(-1)).policy), Text(policy));
  ASSERT_EQ(XERA_ClearDefaultPolicy(Class(0)), NUK_OK);
  EXPECT_EQ(Text(Fetch(Class(6)).policy), kBuiltIn);
}

TEST(DefaultPolicies, TheBuiltInPolicyStandsInForAFileThatCannotServe) {
  const Aligned policy = FilledPolicy();
  const struct {
    const char* label;
    std::function<void(XeraPolicyClass, const char*)> setUp;
    bool warns;
  } kCases[] = {
      {"missing", [](XeraPolicyClass, const char*) {}, false},
      {"cleared",
       [&](XeraPolicyClass policyClass, const char*) {
         ASSERT_EQ(Store(policyClass, policy), NUK_OK);
         ASSERT_EQ(XERA_ClearDefaultPolicy(policyClass), NUK_OK);
       },
       false},
      {"cut short",
       [](XeraPolicyClass, const char* name) { Testing::WriteFile(PathOf(name), "[[\"stripeWidth\", "); },
       true},
      {"unreadable",
       [&](XeraPolicyClass policyClass, const char*) {
         ASSERT_EQ(Store(policyClass, policy), NUK_OK);
         Faults::Fail("pendra.FileIO_Read");
       },
       true},
  };
  for (const auto& c : kCases) {
    for (const auto& [policyClass, name, builtIn] :
         {std::tuple{XeraPolicyClass::kVdisk, "vdisk", kBuiltIn},
          std::tuple{XeraPolicyClass::kVmSwap, "vmswap", kBuiltInForced},
          std::tuple{XeraPolicyClass::kVmem, "vmem", kBuiltInForced}}) {
      SCOPED_TRACE(std::string(c.label) + " " + name);
      std::filesystem::remove(PathOf(name));
      Faults::Reset();
      const Testing::LogCapture log;
      c.setUp(policyClass, name);
      const Fetched fetched = Fetch(policyClass);
      EXPECT_EQ(fetched.status, NUK_OK);
      EXPECT_EQ(Text(fetched.policy), builtIn);
      EXPECT_EQ(log.Contains(kConversionWarning), c.warns);
    }
  }
  EXPECT_EQ(Testing::ReadFile(PathOf("vmem")).size(), Text(policy).size());  // Only the read failed.
}

TEST(DefaultPolicies, ABufferTooSmallForTheStoredPolicyGetsTheBuiltInOne) {
  const Aligned policy = FilledPolicy();
  ASSERT_EQ(Store(XeraPolicyClass::kVmSwap, policy), NUK_OK);
  const Testing::LogCapture log;
  const auto size = static_cast<uint32_t>(policy.size() - 1);
  const Fetched fetched = Fetch(XeraPolicyClass::kVmSwap, size);
  EXPECT_EQ(fetched.status, NUK_OK);
  EXPECT_EQ(Text(fetched.policy), kBuiltInForced);
  EXPECT_FALSE(log.Contains(kConversionWarning));

  // So a size-only pass learns the built-in policy's size.
  uint32_t length = 0;
  EXPECT_EQ(XERA_GetDefaultPolicy(XeraPolicyClass::kVmSwap, &length, nullptr), NUK_BUF_TOO_SMALL);
  EXPECT_EQ(length, fetched.policy.size());
  EXPECT_TRUE(log.Contains("Marshal policy failed: "));
}

TEST(DefaultPolicies, AMalformedPolicyLeavesTheStoredOneAlone) {
  const Aligned policy = FilledPolicy();
  ASSERT_EQ(Store(XeraPolicyClass::kCluster, policy), NUK_OK);
  Aligned malformed(policy.data(), policy.size() - 3);
  EXPECT_EQ(Store(XeraPolicyClass::kCluster, malformed), NUK_BAD_PARAM);
  EXPECT_EQ(XERA_SetDefaultPolicy(XeraPolicyClass::kCluster, 0, policy.data()), NUK_BAD_PARAM);
  EXPECT_EQ(Text(Fetch(XeraPolicyClass::kCluster).policy), Text(policy));

  EXPECT_EQ(Store(XeraPolicyClass::kVdisk, malformed), NUK_BAD_PARAM);
  EXPECT_FALSE(std::filesystem::exists(PathOf("vdisk")));
}

TEST(DefaultPolicies, FileFailuresAreWarnedAndReported) {
  const Aligned policy = FilledPolicy();
  const auto set = [&] { return Store(XeraPolicyClass::kVmem, policy); };
  const auto clear = [] { return XERA_ClearDefaultPolicy(XeraPolicyClass::kVmem); };
  const struct {
    const char* point;
    std::function<NUK_ReturnStatus()> operation;
    const char* warning;
  } kCases[] = {
      {"pendra.FileIO_Open", set, "XERA: Error opening or creating policy conf file for writing: "},
      {"pendra.FileIO_Truncate", set, "XERA: Error, truncating policy conf file failed\n"},
      {"pendra.FileIO_Write", set, nullptr},  // Reported, not warned.
      {"pendra.FileIO_Close", set, nullptr},
      {"pendra.FileIO_Open", clear, "XERA: Error opening or creating policy conf file for writing: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.point);
    const Testing::LogCapture log;
    Faults::Fail(c.point);
    EXPECT_EQ(c.operation(), NUK_FAILURE);
    EXPECT_EQ(log.Count(c.warning != nullptr ? c.warning : "XERA: "), c.warning != nullptr ? 1U : 0U);
    Faults::Reset();
  }
  // A folder that cannot hold the file.
  std::filesystem::remove_all(Platform::ResolvePath("/etc/drumel/xera"));
  EXPECT_EQ(set(), NUK_FAILURE);
  EXPECT_EQ(clear(), NUK_FAILURE);
}

TEST(PolicyRecords, DeallocGivesBackWhatAReadAllocated) {
  const Aligned policy = FilledPolicy();
  XeraConfigurationPolicy read{};
  ASSERT_EQ(RecordsTesting::Read(kPolicy, &exprDefaultAlloc, policy, &read), NUK_OK);
  ASSERT_NE(read.testConfiguration, nullptr);
  ASSERT_NE(read.affinity.uuids, nullptr);
  XeraHealthPolicy_Dealloc(&read);
  EXPECT_EQ(read.testConfiguration, nullptr);
  EXPECT_EQ(read.affinity.uuids, nullptr);
  EXPECT_EQ(read.hostFailuresToTolerateFlags & kXeraPolicyPresent, kXeraPolicyPresent);

  XeraConfigurationPolicy zeroed{};
  XeraHealthPolicy_Dealloc(&zeroed);
  XeraHealthPolicy_Dealloc(nullptr);
}

}  // namespace
