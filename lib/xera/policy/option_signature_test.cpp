// The kernel's interface signature guards the option reads until it has matched once. It is a process's
// state, so this test has a binary of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/root.h"
#include "testing/policy_text.h"
#include "testing/support.h"
#include "xera_policy_edits.h"

namespace {

// While this file holds kOtherKernel the signature check fails; once it is removed the check
// passes, so the test switches between the two states through it.
constexpr char kSignatureFile[] = "/var/run/drumel/qsn/signature";
constexpr char kOtherKernel[] = "0123456789abcdef0123456789abcdef Oct 12 2026 01:02:03 build 7\n";

// Edits an empty policy, so the rendered number shows where the value came from: 1 is the default
// after a failed option read, 2 is the option file's content.
std::string AddedFailures() {
  PolicyText::Buffer policy = PolicyText::Parse("[]");
  EXPECT_EQ(XERA_ReadSetHftInPolicy(0, policy.data(), &policy.length), NUK_OK);
  return PolicyText::Render(policy);
}

TEST(OptionSignature, IsCheckedUntilItMatchesAndThenTrusted) {
  const Testing::TempRoot root;
  Testing::WriteFile("/var/run/drumel/qsn/config/XERA/intOpts/HftOverride", "2");
  Testing::WriteFile(kSignatureFile, kOtherKernel);
  // The second round shows that a mismatch is not remembered: a fresh capture must see both
  // messages again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Testing::LogCapture log;
    EXPECT_EQ(AddedFailures(), R"([["hostFailuresToTolerate", 1]])");
    EXPECT_TRUE(
        log.Contains("MD5 signature mismatch with running nukernel built on Oct 12 2026 01:02:03 (my "
                     "build date: "));
    EXPECT_TRUE(log.Contains("Error getting HftOverride value, defaulting to 1"));
  }

  std::remove(Platform::ResolvePath(kSignatureFile).c_str());
  EXPECT_EQ(AddedFailures(), R"([["hostFailuresToTolerate", 2]])");
  // The mismatching signature is back, yet the result stays 2, because the earlier match is kept
  // for the process.
  Testing::WriteFile(kSignatureFile, kOtherKernel);
  const Testing::LogCapture log;
  EXPECT_EQ(AddedFailures(), R"([["hostFailuresToTolerate", 2]])") << "checked once per process";
  EXPECT_FALSE(log.Contains("MD5 signature mismatch"));
}

}  // namespace
