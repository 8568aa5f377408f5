// The built-in policy, which stands in for a class's default policy wherever that cannot be had, and the
// release of a policy record's memory.

#include "pendra/log.h"
#include "xera_expr_marshal.h"
#include "xera_policy.h"

namespace {

// Swap and memory objects are created even when the cluster cannot give them their reservation.
bool ForcesProvisioning(XeraPolicyClass policyClass) {
  return policyClass == XeraPolicyClass::kVmSwap || policyClass == XeraPolicyClass::kVmem;
}

}  // namespace

NUK_ReturnStatus XERA_CreateFakePolicy(XeraPolicyClass policyClass, uint32_t* length, void* buffer) {
  if (length == nullptr) {
    return NUK_BAD_PARAM;
  }
  XeraConfigurationPolicy policy{};
  policy.hostFailuresToTolerate = 1;
  policy.forceProvisioning = ForcesProvisioning(policyClass) ? 1 : 0;
  const NUK_ReturnStatus status = ExprMsh_MshSingleAttributeList(
      kXeraConfigurationPolicyDesc, kXeraConfigurationPolicyName, &policy, length, buffer);
  if (status != NUK_OK) {
    Warning("Marshal policy failed: %s\n", NUK_ReturnStatusToString(status));
  }
  return status;
}

void XeraHealthPolicy_Dealloc(XeraConfigurationPolicy* policy) {
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, policy);
}
