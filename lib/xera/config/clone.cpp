// Copying a tree or a policy by writing it out and reading it back, which gives the copy exactly the
// nodes and owned memory that a read would.

#include "base/scope_guard.h"
#include "pendra/log.h"
#include "xera_config_tree.h"
#include "xera_policy_desc.h"

NUK_ReturnStatus XERAZOB_CloneConfiguration(XeraZobWalkState* state, XeraZobConfigNode** copy,
                                            const XeraZobConfigNode* source, const XeraZobAllocOps* ops,
                                            void* scratch, void* arg) {
  *copy = nullptr;
  if (source == nullptr) {
    return NUK_OK;
  }
  uint32_t length = kXeraZobScratchSize;
  if (NUK_ReturnStatus status = XERAZOB_MshSingleConfiguration(source, &length, scratch); status != NUK_OK) {
    Log("Configuration marshalling failed: %s\n", NUK_ReturnStatusToString(status));
    return status;
  }
  NUK_ReturnStatus status = XERAZOB_UmshSingleConfiguration(ops, arg, scratch, length, copy);
  if (status != NUK_OK) {
    XERAZOB_DeallocConfiguration(state, *copy, ops, arg);
    *copy = nullptr;
  }
  return status;
}

// The copy's flag words hold the present bit alone, as any read gives them.
NUK_ReturnStatus XeraConfig_ClonePolicy(XeraConfigurationPolicy* destination,
                                        const XeraConfigurationPolicy* source,
                                        const XeraExprAllocator* allocator) {
  if (destination == nullptr || source == nullptr || allocator == nullptr) {
    return NUK_BAD_PARAM;
  }
  // The scratch buffer takes just the policy's size, measured first, and never more than its limit: a
  // buffer of the whole limit would cost more to clear than most policies cost to copy.
  uint32_t length = 0;
  NUK_ReturnStatus status = ExprMsh_MshSingleAttributeList(
      kXeraConfigurationPolicyDesc, kXeraConfigurationPolicyName, source, &length, nullptr);
  if (status == NUK_BUF_TOO_SMALL && length > kXeraZobScratchSize) {
    Log("Policy marshalling failed: %s\n", NUK_ReturnStatusToString(status));
    return status;
  }
  if (status != NUK_BUF_TOO_SMALL && status != NUK_OK) {
    Log("Policy marshalling failed: %s\n", NUK_ReturnStatusToString(status));
    return status;
  }
  void* scratch = allocator->Allocate(length);
  if (scratch == nullptr) {
    return NUK_NO_MEMORY;
  }
  const Platform::ScopeGuard releaseScratch([&] { allocator->Free(scratch); });
  status = ExprMsh_MshSingleAttributeList(kXeraConfigurationPolicyDesc, kXeraConfigurationPolicyName, source,
                                          &length, scratch);
  if (status != NUK_OK) {
    Log("Policy marshalling failed: %s\n", NUK_ReturnStatusToString(status));
    return status;
  }
  *destination = {};
  status = ExprMsh_UmshSingleAttributeList(allocator, kXeraConfigurationPolicyDesc, scratch, length,
                                           kXeraConfigurationPolicyName, destination);
  if (status != NUK_OK) {
    ExprMsh_DeallocStructure(allocator, kXeraConfigurationPolicyDesc, destination);
  }
  return status;
}
