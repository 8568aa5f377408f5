/*
 * Carries a policy from an attribute list into an owned record and back, for the edits that change
 * it in between. ReadPolicy and WriteBack wrap the record's Read and Write with the operation's
 * log messages and pass the status through unchanged. Reading allocates with exprDefaultAlloc, and
 * the destructor releases through the same allocator.
 */
#include "policy_edit.h"

#include <cstring>
#include <memory>
#include <new>

#include "dp_attributes.h"
#include "pendra/log.h"
#include "xera_expr_marshal.h"
#include "xera_policy_desc.h"

namespace XeraPolicyEdit {

// Also runs for a record that was never read, which is why policy_ starts out zeroed.
PolicyRecord::~PolicyRecord() {
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, &policy_);
}

NUK_ReturnStatus PolicyRecord::Read(const void* buffer, uint32_t length) {
  if (buffer == nullptr) {
    return NUK_BAD_PARAM;
  }
  return ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, buffer, length,
                                         kXeraConfigurationPolicyName, &policy_);
}

NUK_ReturnStatus PolicyRecord::Write(void* buffer, uint32_t room, uint32_t* length, bool zeroFill) const {
  if (buffer == nullptr || length == nullptr) {
    return NUK_BAD_PARAM;
  }
  // The writer leaves a partial list behind when it runs out of room, and an in-place edit reads the
  // policy it replaces, so the list is written elsewhere first.
  const std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[room]);
  if (scratch == nullptr) {
    return NUK_NO_MEMORY;
  }
  // Goes in as the space available and comes out as the size of the list.
  uint32_t written = room;
  const NUK_ReturnStatus status = ExprMsh_MshSingleAttributeList(
      kXeraConfigurationPolicyDesc, kXeraConfigurationPolicyName, &policy_, &written, scratch.get());
  if (status != NUK_OK) {
    return status;
  }
  // Clears all of `room`, not just the bytes about to be written, so the buffer must really be
  // that large.
  if (zeroFill) {
    std::memset(buffer, 0, room);
  }
  std::memcpy(buffer, scratch.get(), written);
  *length = written;
  return NUK_OK;
}

NUK_ReturnStatus ReadPolicy(const char* operation, ReadReport report, const void* buffer, uint32_t length,
                            PolicyRecord* record) {
  const NUK_ReturnStatus status = record->Read(buffer, length);
  if (status != NUK_OK) {
    if (report == ReadReport::kLog) {
      Log(" %s: Failed to unmarshal policy: %s\n", operation, NUK_ReturnStatusToString(status));
    } else {
      Warning(" %s: Unmarshal policy failed: %s\n", operation, NUK_ReturnStatusToString(status));
    }
  }
  return status;
}

NUK_ReturnStatus WriteBack(const char* operation, const PolicyRecord& record, void* buffer,
                           uint32_t* length) {
  // The limit is the fixed room, not the incoming `*length`, since an edit can make the policy
  // longer; the caller's buffer needs that much space.
  const NUK_ReturnStatus status = record.Write(buffer, XERA_POLICY_EDIT_ROOM, length);
  if (status != NUK_OK) {
    Log(" %s: Failed to marshal policy: %s\n", operation, NUK_ReturnStatusToString(status));
  }
  return status;
}

bool HasDataProtection(const XeraConfigurationPolicy& policy) {
// Each attribute expands to a test followed by `||`, and the closing `false` completes the
// expression.
#define XERA_DP_PRESENT(name) XeraPolicy_IsPresent(policy.name##Flags) ||
  return XERA_DP_ALL_ATTRIBUTES(XERA_DP_PRESENT) false;
#undef XERA_DP_PRESENT
}

}  // namespace XeraPolicyEdit
