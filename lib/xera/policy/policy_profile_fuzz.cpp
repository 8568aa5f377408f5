// Reads any profile, XML through the conversion library or expression text, into an expression and into a
// policy. A failure leaves nothing for the caller; an expression prints as text that reads back to the same
// bytes; a policy reads as one, and reading its own text gives the same policy again.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_sink.h"
#include "policy/profile_expression.h"
#include "testing/fuzz.h"
#include "xera_expr_marshal.h"
#include "xera_policy.h"
#include "xera_policy_desc.h"
#include "xera_policy_profile.h"
#include "xerarotk_testing/install.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr uint32_t kRoom = 64 * 1024;

// Profiles in both forms whose policies read, so that the mutator mostly works on near misses.
constexpr std::string_view kProfiles[] = {
    "<storageProfile id=\"p\" name=\"Gold\" generation=\"4\">"
    "<rule capability=\"stripeWidth\"><u32>2</u32></rule>"
    "<rule capability=\"proportionalCapacity\"><list><u32>0</u32><u32>100</u32></list></rule>"
    "<rule capability=\"spaceEfficiency\"><string>Thin</string></rule>"
    "<rule capability=\"affinity\"><uuids><uuid>52e0c5b4-3d11-4f6a-9a3e-0c2c9d7f1e01</uuid></uuids></rule>"
    "<rule capability=\"colour\"><i64>-1</i64></rule></storageProfile>",
    R"([["hostFailuresToTolerate", 1], ["capacity", u64:4096], ["rotkProfileName", "a\x0a"], )"
    R"(["proportionalCapacity", [0, 100]], ["unknown", (2 1 "x")]])",
};

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The real library where the health library looks for it, under a root of the run's own.
void InstallLibrary() {
  if (std::getenv("XERA_ROOT") == nullptr) {
    std::string root = (std::filesystem::temp_directory_path() / "policy_profile_fuzz.XXXXXX").string();
    Check(mkdtemp(root.data()) != nullptr);
    setenv("XERA_ROOT", root.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(std::getenv("XERA_ROOT")); });
  }
  XeraRotkTesting::Install(XeraRotkTesting::Library::kReal);
}

// Text of the expression, which must render, and which then reads back to the same bytes.
std::string RendersAndReadsBack(const void* expression, uint32_t length) {
  char* text = nullptr;
  Check(XERA_XeraExpressionToROTK(expression, length, &text) == NUK_OK && text != nullptr);
  std::string copy = text;
  exprDefaultAlloc.Free(text);
  uint32_t againLength = 0;
  void* again = nullptr;
  Check(XeraPolicy_ProfileToExpression(copy.c_str(), static_cast<uint32_t>(copy.size()), &againLength,
                                       &again) == NUK_OK);
  Check(againLength == length && std::memcmp(again, expression, length) == 0);
  exprDefaultAlloc.Free(again);
  return copy;
}

bool ReadsAsPolicy(const void* buffer, uint32_t length) {
  XeraConfigurationPolicy policy{};
  const NUK_ReturnStatus status = ExprMsh_UmshSingleAttributeList(
      &exprDefaultAlloc, kXeraConfigurationPolicyDesc, buffer, length, kXeraConfigurationPolicyName, &policy);
  XeraHealthPolicy_Dealloc(&policy);
  return status == NUK_OK;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::mt19937 random(seed);
  if (random() % 8 == 0) {
    const std::string_view start = kProfiles[random() % std::size(kProfiles)];
    size = Fuzzing::StartOver(data, size, maxSize, start.data(), start.size());
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kRoom) {
    return 0;
  }
  // Refusals are logged, and the log would cost more than the conversions.
  static const bool ready = [] {
    Platform::SetLogSink([](std::string_view) {});
    InstallLibrary();
    return true;
  }();
  (void)ready;

  const std::string profile(reinterpret_cast<const char*>(data), size);
  const auto profileLength = static_cast<uint32_t>(size);

  uint32_t length = 0;
  void* expression = nullptr;
  if (XeraPolicy_ProfileToExpression(profile.c_str(), profileLength, &length, &expression) == NUK_OK) {
    Check(expression != nullptr && length > 0 && length <= kRoom);
    RendersAndReadsBack(expression, length);
    exprDefaultAlloc.Free(expression);
  } else {
    Check(expression == nullptr && length == 0);
  }

  std::vector<uint64_t> policy(kRoom / 8);
  uint32_t policyLength = kRoom;
  if (XERA_ROTKToXeraPolicy(profile.c_str(), profileLength, &policyLength, policy.data()) != NUK_OK) {
    return 0;
  }
  Check(policyLength <= kRoom && ReadsAsPolicy(policy.data(), policyLength));
  const std::string text = RendersAndReadsBack(policy.data(), policyLength);
  std::vector<uint64_t> again(kRoom / 8);
  uint32_t againLength = kRoom;
  Check(XERA_ROTKToXeraPolicy(text.c_str(), static_cast<uint32_t>(text.size()), &againLength, again.data()) ==
        NUK_OK);
  Check(againLength == policyLength && std::memcmp(again.data(), policy.data(), policyLength) == 0);
  return 0;
}
