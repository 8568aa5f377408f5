// The edits that settle provisioning: failures to tolerate from the kernel option, the attributes of
// namespace objects and the space-efficiency choice, and what a failed edit leaves behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/faults.h"
#include "base/root.h"
#include "testing/policy_text.h"
#include "testing/support.h"
#include "xera_policy_edits.h"

namespace {

namespace Faults = Platform::Faults;
using PolicyText::Parse;
using PolicyText::Render;

// Policies are written as expression text, parsed into buffers, passed through one of three
// provisioning edits, and rendered back to text for comparison. Two of the edits change the buffer
// in place and take its length by pointer; the namespace edit writes to a separate output. Log
// captures opened just before an edit show what it overrode, ignored or refused. The kernel option
// comes from a file below a temporary root, and an injected fault makes it unreadable, so both are
// settled before the edit runs. The last tests check what stays untouched when an edit fails.
constexpr char kHftOverrideFile[] = "/var/run/drumel/qsn/config/XERA/intOpts/HftOverride";

class ProvisioningEdits : public ::testing::Test {
 protected:
  // An armed fault outlives the test that set it, so it is cleared here even when an assertion
  // ended the test early.
  void TearDown() override { Faults::Reset(); }

  // Declared as a member so that it is in place before a test body writes or resolves the option
  // file.
  Testing::TempRoot root_;
};

// What counts is whether the attribute is present, not its value: a policy that states 0 keeps it
// although the option says 2. An override of 0 is logged as added but does not show up in the
// policy, because the edit sets the value without the present bit.
TEST_F(ProvisioningEdits, FailuresToTolerateComeFromTheKernelOptionWhenThePolicyHasNone) {
  const struct {
    const char* label;
    const char* policy;
    std::optional<std::string> option;  // The option file; none leaves the kernel's default of 1.
    // Makes the option read fail although the file holds 3, so the result of 1 can only come from
    // the edit's own default.
    bool optionUnreadable;
    // Any value but zero forces provisioning, and 0x81 shows that the policy receives a plain 1
    // and not the byte passed in.
    uint8_t force;
    const char* expected;
    const char* logged;  // Empty when nothing is added.
  } kCases[] = {
      {"kept 0", R"([["hostFailuresToTolerate", 0]])", "2", false, 0, R"([["hostFailuresToTolerate", 0]])",
       ""},
      {"override", R"([["stripeWidth", 2]])", "2", false, 0,
       R"([["stripeWidth", 2], ["hostFailuresToTolerate", 2]])",
       "Adding hostFailuresToTolerate = 2 to policy"},
      {"kernel default", "[]", std::nullopt, false, 0, R"([["hostFailuresToTolerate", 1]])",
       "Adding hostFailuresToTolerate = 1 to policy"},
      {"unreadable", "[]", "3", true, 0, R"([["hostFailuresToTolerate", 1]])",
       "Error getting HftOverride value, defaulting to 1"},
      {"override 0", R"([["stripeWidth", 2]])", "0", false, 0, R"([["stripeWidth", 2]])",
       "Adding hostFailuresToTolerate = 0 to policy"},
      {"forced", R"([["hostFailuresToTolerate", 2]])", std::nullopt, false, 0x81,
       R"([["hostFailuresToTolerate", 2], ["forceProvisioning", 1]])", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    Faults::Reset();
    // Drops the option file of the case before; otherwise the 2 written for "override" would still
    // be there for "kernel default".
    std::remove(Platform::ResolvePath(kHftOverrideFile).c_str());
    if (c.option) {
      Testing::WriteFile(kHftOverrideFile, *c.option);
    }
    if (c.optionUnreadable) {
      Faults::Fail("pendra.QSN_Get");
    }
    PolicyText::Buffer policy = Parse(c.policy);
    const Testing::LogCapture log;
    ASSERT_EQ(XERA_ReadSetHftInPolicy(c.force, policy.data(), &policy.length), NUK_OK);
    EXPECT_EQ(Render(policy), c.expected);
    // Checked both ways: the line must be there when something is added and missing when the
    // policy already has the attribute.
    EXPECT_EQ(log.Contains(" XERA_ReadSetHftInPolicy: Adding hostFailuresToTolerate"), *c.logged != '\0');
    if (*c.logged != '\0') {
      EXPECT_TRUE(log.Contains(c.logged));
    }
  }
}

// An absent attribute reads as zero, which decides what an empty policy gets. The stripe width of
// 0 and the capacity maximum of 0 are overridden, while the capacity minimum and the cache
// reservation already have the wanted 0, so only two lines are logged and cacheReservation stays
// out of the result.
TEST_F(ProvisioningEdits, NamespaceObjectsReserveNothingAndUseOneStripe) {
  const struct {
    const char* policy;
    const char* expected;
    std::vector<const char*> overrides;
  } kCases[] = {
      {"[]",
       R"([["stripeWidth", 1], ["proportionalCapacity", [0, 100]]])",
       {"proportional capacity maximum to 100%", "stripe width to 1"}},
      {R"([["stripeWidth", 3], ["cacheReservation", 5], ["proportionalCapacity", [20, 50]]])",
       R"([["stripeWidth", 1], ["cacheReservation", 0], ["proportionalCapacity", [0, 100]]])",
       {"proportional capacity reservation to zero", "proportional capacity maximum to 100%",
        "cache reservation to zero", "stripe width to 1"}},
      // An attribute given as it must be is kept, and not logged.
      {R"([["stripeWidth", 1], ["cacheReservation", 0], ["proportionalCapacity", [0, 100]], ["iopsLimit", 7]])",
       R"([["stripeWidth", 1], ["cacheReservation", 0], ["proportionalCapacity", [0, 100]], ["iopsLimit", 7]])",
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.policy);
    const PolicyText::Buffer input = Parse(c.policy);
    // Filled with a byte other than zero, so that the zero fill behind the written policy can be
    // seen.
    std::vector<uint8_t> output(256, 0xAB);
    uint32_t length = static_cast<uint32_t>(output.size());
    const Testing::LogCapture log;
    ASSERT_EQ(XERA_ForceNamespacePolicyAttributes(input.data(), input.length, output.data(), &length),
              NUK_OK);
    EXPECT_EQ(Render(output.data(), length), c.expected);
    // Every byte from the end of the policy to the end of the 256 must have been cleared, not just
    // left alone.
    EXPECT_EQ(std::vector<uint8_t>(output.begin() + length, output.end()),
              std::vector<uint8_t>(output.size() - length, 0));
    // The count is exact, so an override that is not listed fails the case too; the loop then
    // checks which ones were made.
    EXPECT_EQ(log.Count(" XERA_ForceNamespacePolicyAttributes: overriding specified "), c.overrides.size());
    for (const char* line : c.overrides) {
      EXPECT_TRUE(log.Contains(line)) << line;
    }
  }
}

// The output keeps its 0xAB bytes in both failures: the zero fill that goes with a successful
// write must not touch a buffer the policy does not fit.
TEST_F(ProvisioningEdits, ANamespacePolicyThatDoesNotFitOrParseIsWarnedAndWritesNothing) {
  const PolicyText::Buffer input = Parse(R"([["stripeWidth", 3]])");
  std::vector<uint8_t> output(8, 0xAB);
  uint32_t length = static_cast<uint32_t>(output.size());
  {
    const Testing::LogCapture log;
    EXPECT_EQ(XERA_ForceNamespacePolicyAttributes(input.data(), input.length, output.data(), &length),
              NUK_BUF_TOO_SMALL);
    EXPECT_TRUE(log.Contains(" XERA_ForceNamespacePolicyAttributes: Marshal policy failed: "));
  }
  // The length still gives the capacity of 8, not the size the policy would have needed.
  EXPECT_EQ(length, output.size());
  EXPECT_EQ(output, std::vector<uint8_t>(8, 0xAB));

  const uint8_t garbage[] = {0xFF, 0x00, 0x13};
  const Testing::LogCapture log;
  // Any failure status will do, since it is the reader's own that is passed on.
  EXPECT_NE(XERA_ForceNamespacePolicyAttributes(garbage, sizeof garbage, output.data(), &length), NUK_OK);
  EXPECT_TRUE(log.Contains(" XERA_ForceNamespacePolicyAttributes: Unmarshal policy failed: "));
  EXPECT_EQ(output, std::vector<uint8_t>(8, 0xAB));
}

// A reservation of 100 for both minimum and maximum renders as the single number 100, and Thin
// gives [0, 100]. fullyProvisioned is looked at first and replaces a given capacity, but a present
// value of 0 counts as not set. "Thickest" is refused because the given text must be a leading
// part of the name, not the other way round.
TEST_F(ProvisioningEdits, SpaceEfficiencyBecomesAReservation) {
  const struct {
    const char* policy;
    NUK_ReturnStatus status;
    const char* expected;  // Null: the policy stays as it was.
    // The complete list of lines for the case; an empty one means that the edit must say nothing.
    std::vector<const char*> logged;
  } kCases[] = {
      {R"([["spaceEfficiency", "thin"]])",
       NUK_OK,
       R"([["proportionalCapacity", [0, 100]], ["spaceEfficiency", "thin"]])",
       {}},
      {R"([["spaceEfficiency", "Thick"]])",
       NUK_OK,
       R"([["proportionalCapacity", 100], ["spaceEfficiency", "Thick"]])",
       {}},
      // Leading parts select, "Thick" first; a present but empty text is such a part.
      {R"([["spaceEfficiency", "tH"]])",
       NUK_OK,
       R"([["proportionalCapacity", 100], ["spaceEfficiency", "tH"]])",
       {}},
      {R"([["spaceEfficiency", ""]])",
       NUK_OK,
       R"([["proportionalCapacity", 100], ["spaceEfficiency", ""]])",
       {}},
      {R"([["spaceEfficiency", "THIN"]])",
       NUK_OK,
       R"([["proportionalCapacity", [0, 100]], ["spaceEfficiency", "THIN"]])",
       {}},
      {R"([["spaceEfficiency", "Medium"]])",
       NUK_BAD_PARAM,
       nullptr,
       {"Invalid spaceEfficiency value: Medium"}},
      {R"([["spaceEfficiency", "Thickest"]])",
       NUK_BAD_PARAM,
       nullptr,
       {"Invalid spaceEfficiency value: Thickest"}},
      {R"([["proportionalCapacity", [0, 50]], ["fullyProvisioned", 1], ["spaceEfficiency", "Thin"]])",
       NUK_OK,
       R"([["proportionalCapacity", 100], ["fullyProvisioned", 1], ["spaceEfficiency", "Thin"]])",
       {"Ignoring proportionalCapacity in policy", "Ignoring spaceEfficiency in policy"}},
      {R"([["fullyProvisioned", 1]])",
       NUK_OK,
       R"([["proportionalCapacity", 100], ["fullyProvisioned", 1]])",
       {}},
      {R"([["fullyProvisioned", 0], ["spaceEfficiency", "Thin"]])",
       NUK_OK,
       R"([["proportionalCapacity", [0, 100]], ["fullyProvisioned", 0], ["spaceEfficiency", "Thin"]])",
       {}},
      {R"([["stripeWidth", 2]])", NUK_OK, nullptr, {}},
      {R"([["proportionalCapacity", [10, 20]], ["spaceEfficiency", "Thin"]])",
       NUK_OK,
       nullptr,
       {"Ignoring spaceEfficiency in policy"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.policy);
    // Parsed afresh for each case, as the edit overwrites the buffer and its length.
    PolicyText::Buffer policy = Parse(c.policy);
    const uint32_t before = policy.length;
    const Testing::LogCapture log;
    ASSERT_EQ(XERA_HandleSpaceEfficiency(policy.data(), &policy.length), c.status);
    EXPECT_EQ(Render(policy), c.expected != nullptr ? c.expected : c.policy);
    if (c.expected == nullptr) {
      // Equal text could still hide a policy written back at another size, so the length is
      // compared as well.
      EXPECT_EQ(policy.length, before);
    }
    EXPECT_EQ(log.Count(" XERA_HandleSpaceEfficiency: "), c.logged.size());
    for (const char* line : c.logged) {
      EXPECT_TRUE(log.Contains(line)) << line;
    }
  }
}

// A policy just short of the room (texts are padded): any attribute an edit adds makes it overflow.
PolicyText::Buffer NearlyFullPolicy() {
  const auto withText = [](size_t size) {
    return Parse(R"([["testConfiguration", ")" + std::string(size, 'x') + R"("]])");
  };
  const uint32_t target = XERA_POLICY_EDIT_ROOM - 4;
  // The first policy measures what the encoding adds to the text. If it comes out 40 bytes longer
  // than its 60000, the second text is made target - 40 bytes long, and the policy lands on the
  // target.
  const PolicyText::Buffer probe = withText(60000);
  PolicyText::Buffer policy = withText(60000 + (target - probe.length));
  EXPECT_LE(policy.length, target);
  // Padding may round the length, so a window of 8 bytes is accepted. It leaves at least 4 and
  // fewer than 12 bytes of the room free.
  EXPECT_GT(policy.length, target - 8);
  return policy;
}

TEST_F(ProvisioningEdits, AnEditThatNoLongerFitsLeavesThePolicyAsItWas) {
  PolicyText::Buffer policy = NearlyFullPolicy();
  // A copy of the whole buffer, taken before the edit, to compare against afterwards.
  const PolicyText::Buffer original = policy;
  const Testing::LogCapture log;
  // The policy lacks hostFailuresToTolerate and the force flag is set, so the edit adds two
  // attributes and overflows when it writes them.
  EXPECT_EQ(XERA_ReadSetHftInPolicy(1, policy.data(), &policy.length), NUK_BUF_TOO_SMALL);
  EXPECT_TRUE(log.Contains(" XERA_ReadSetHftInPolicy: Failed to marshal policy: "));
  EXPECT_EQ(policy.length, original.length);
  // Compares the full room and not just the policy's length, so a partial write behind the old end
  // would show up too.
  EXPECT_EQ(std::memcmp(policy.data(), original.data(), XERA_POLICY_EDIT_ROOM), 0);

  const uint8_t garbage[] = {0xFF, 0x00, 0x13};
  // Only the first three bytes are replaced, and the length of 3 keeps the edit from reading the
  // old policy behind them.
  std::memcpy(policy.data(), garbage, sizeof garbage);
  uint32_t length = sizeof garbage;
  const Testing::LogCapture unparsed;
  EXPECT_NE(XERA_HandleSpaceEfficiency(policy.data(), &length), NUK_OK);
  EXPECT_TRUE(unparsed.Contains(" XERA_HandleSpaceEfficiency: Failed to unmarshal policy: "));
  EXPECT_EQ(length, sizeof garbage);
  // Without a length the edit knows neither how much to read nor where to report the new size, so
  // it refuses.
  EXPECT_EQ(XERA_HandleSpaceEfficiency(policy.data(), nullptr), NUK_BAD_PARAM);
}

}  // namespace
