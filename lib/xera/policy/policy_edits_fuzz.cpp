// Runs every policy edit on any bytes, or on the policy of an input that is expression text (it starts
// with "["), which reaches the attributes sooner. An edit gives a status, never a crash; one that fails
// leaves the caller's buffer and length as they were, one that succeeds leaves a policy that reads back,
// and a policy protects as itself.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/log_sink.h"
#include "exprconv/exprconv.h"
#include "xera_expr_marshal.h"
#include "xera_policy_desc.h"
#include "xera_policy_edits.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool Reads(const uint8_t* policy, uint32_t length) {
  XeraConfigurationPolicy record{};
  const NUK_ReturnStatus status = ExprMsh_UmshSingleAttributeList(
      &exprDefaultAlloc, kXeraConfigurationPolicyDesc, policy, length, kXeraConfigurationPolicyName, &record);
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, &record);
  return status == NUK_OK;
}

// Runs `edit` on a copy of the policy in a buffer of the edits' room.
template <typename Edit>
void InPlace(const std::vector<uint8_t>& policy, uint32_t length, Edit&& edit) {
  std::vector<uint8_t> buffer = policy;
  uint32_t edited = length;
  if (edit(buffer.data(), &edited) == NUK_OK) {
    Check(edited <= XERA_POLICY_EDIT_ROOM && Reads(buffer.data(), edited));
  } else {
    Check(edited == length && buffer == policy);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > XERA_POLICY_EDIT_ROOM) {
    return 0;
  }
  // Refusals are logged, and the log would cost more than the edits.
  static const bool quiet = [] {
    Platform::SetLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;

  std::vector<uint8_t> policy(XERA_POLICY_EDIT_ROOM);
  auto length = static_cast<uint32_t>(size);
  if (data[0] == '[') {
    length = XERA_POLICY_EDIT_ROOM;
    if (XeraExprConv_TextToBin(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size),
                               policy.data(), &length) != NUK_OK) {
      return 0;
    }
    policy.assign(XERA_POLICY_EDIT_ROOM, 0);
    length = XERA_POLICY_EDIT_ROOM;
    Check(XeraExprConv_TextToBin(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size),
                                 policy.data(), &length) == NUK_OK);
  } else {
    std::memcpy(policy.data(), data, size);
  }

  XeraDataProtectionPolicy dp{};
  uint8_t hasDp = 0;
  const NUK_ReturnStatus got = XERA_CheckAndGetDpPolicy(policy.data(), length, &hasDp, &dp);
  Check(got == NUK_OK || hasDp == 0);

  uint8_t same = 0;
  const NUK_ReturnStatus compared =
      XERA_AreDpPoliciesSame(policy.data(), length, policy.data(), length, &same);
  Check(compared != NUK_OK || same == 1);

  InPlace(policy, length,
          [&](uint8_t* p, uint32_t* n) { return XERA_ReadSetHftInPolicy(data[0] & 1, p, n); });
  InPlace(policy, length, XERA_HandleSpaceEfficiency);
  InPlace(policy, length, [](uint8_t* p, uint32_t* n) {
    const NUK_ReturnStatus status = XERA_RemoveDpPolicy(p, n);
    uint8_t left = 1;
    Check(status != NUK_OK || (XERA_HasDpPolicy(p, *n, &left) == NUK_OK && left == 0));
    return status;
  });
  InPlace(policy, length, [&](uint8_t* p, uint32_t* n) { return XERA_SetDpPolicyInXeraPolicy(p, n, &dp); });
  InPlace(policy, length, [](uint8_t* p, uint32_t* n) { return XERA_SetCgLeaderInXeraPolicy(p, n, 1); });
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraDataProtectionPolicyDesc, &dp);

  std::vector<uint8_t> output(length + 64, 0xAB);
  auto outputLength = static_cast<uint32_t>(output.size());
  if (XERA_ForceNamespacePolicyAttributes(policy.data(), length, output.data(), &outputLength) == NUK_OK) {
    Check(Reads(output.data(), outputLength));
  } else {
    Check(outputLength == output.size());
  }
  return 0;
}
