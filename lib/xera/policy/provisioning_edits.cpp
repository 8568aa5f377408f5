// Edits that settle how an object is provisioned before its policy is applied: the failures to
// tolerate, the attributes of namespace objects, and the space-efficiency choice.

#include <strings.h>

#include <cstring>

#include "pendra/log.h"
#include "policy_edit.h"

using XeraPolicyEdit::Change;
using XeraPolicyEdit::EditInPlace;
using XeraPolicyEdit::Keep;
using XeraPolicyEdit::kWriteBack;

namespace {

constexpr char kHftOverride[] = "HftOverride";
constexpr int32_t kDefaultHostFailures = 1;
constexpr uint32_t kWholeShare = 100;
constexpr uint32_t kNamespaceStripeWidth = 1;

// Any leading part of the choice's name, in any case, is the choice; the empty text is a leading part of
// every name. Callers have always relied on that, so it stays.
bool IsLeadingPartOf(const char* value, const char* choice) {
  return strncasecmp(value, choice, std::strlen(value)) == 0;
}

// fullyProvisioned wins over everything else: the whole share is reserved.
Change ReserveFully(const char* operation, XeraConfigurationPolicy& policy) {
  if (XeraPolicy_IsPresent(policy.proportionalCapacityFlags)) {
    Log(" %s: Ignoring proportionalCapacity in policy\n", operation);
  }
  if (XeraPolicy_IsPresent(policy.spaceEfficiencyFlags)) {
    Log(" %s: Ignoring spaceEfficiency in policy\n", operation);
  }
  policy.proportionalCapacity = {kWholeShare, kWholeShare};
  return kWriteBack;
}

Change ReserveByEfficiency(const char* operation, XeraConfigurationPolicy& policy) {
  // The reader gives a present but empty text as null.
  const char* efficiency = policy.spaceEfficiency != nullptr ? policy.spaceEfficiency : "";
  policy.proportionalCapacity.high = kWholeShare;
  if (IsLeadingPartOf(efficiency, "Thick")) {
    policy.proportionalCapacity.low = kWholeShare;
  } else if (IsLeadingPartOf(efficiency, "Thin")) {
    policy.proportionalCapacity.low = 0;
  } else {
    Log(" %s: Invalid spaceEfficiency value: %s\n", operation, efficiency);
    return Keep(NUK_BAD_PARAM);
  }
  return kWriteBack;
}

}  // namespace

NUK_ReturnStatus XERA_ReadSetHftInPolicy(uint8_t forceProvisioning, void* policy, uint32_t* length) {
  const char* operation = __func__;
  return EditInPlace(operation, policy, length, [&](XeraConfigurationPolicy& record) {
    if (!XeraPolicy_IsPresent(record.hostFailuresToTolerateFlags)) {
      int32_t value = XeraPolicy_GetIntOption(kHftOverride);
      if (value == -1) {
        Log(" %s: Error getting HftOverride value, defaulting to 1", operation);
        value = kDefaultHostFailures;
      }
      Log(" %s: Adding hostFailuresToTolerate = %d to policy\n", operation, value);
      // Without the present bit, so an override of 0 leaves the attribute out.
      record.hostFailuresToTolerate = static_cast<uint32_t>(value);
    }
    if (forceProvisioning != 0) {
      record.forceProvisioning = 1;
      record.forceProvisioningFlags |= kXeraPolicyPresent;
    }
    return kWriteBack;
  });
}

NUK_ReturnStatus XERA_ForceNamespacePolicyAttributes(const void* input, uint32_t inputLength, void* output,
                                                     uint32_t* outputLength) {
  if (outputLength == nullptr) {
    return NUK_BAD_PARAM;
  }
  XeraPolicyEdit::PolicyRecord record;
  NUK_ReturnStatus status =
      XeraPolicyEdit::ReadPolicy(__func__, XeraPolicyEdit::ReadReport::kWarn, input, inputLength, &record);
  if (status != NUK_OK) {
    return status;
  }
  XeraConfigurationPolicy& policy = record.Get();
  if (policy.proportionalCapacity.low != 0) {
    Log(" %s: overriding specified proportional capacity reservation to zero ", __func__);
    policy.proportionalCapacity.low = 0;
  }
  if (policy.proportionalCapacity.high != kWholeShare) {
    Log(" %s: overriding specified proportional capacity maximum to 100%%", __func__);
    policy.proportionalCapacity.high = kWholeShare;
  }
  if (policy.cacheReservation != 0) {
    Log(" %s: overriding specified cache reservation to zero ", __func__);
    policy.cacheReservation = 0;
  }
  if (policy.stripeWidth != kNamespaceStripeWidth) {
    Log(" %s: overriding specified stripe width to 1", __func__);
    policy.stripeWidth = kNamespaceStripeWidth;
  }
  status = record.Write(output, *outputLength, outputLength, /*zeroFill=*/true);
  if (status != NUK_OK) {
    Warning(" %s: Marshal policy failed: %s\n", __func__, NUK_ReturnStatusToString(status));
  }
  return status;
}

NUK_ReturnStatus XERA_HandleSpaceEfficiency(void* policy, uint32_t* length) {
  const char* operation = __func__;
  return EditInPlace(operation, policy, length, [&](XeraConfigurationPolicy& record) {
    if (XeraPolicy_IsPresent(record.fullyProvisionedFlags) && record.fullyProvisioned != 0) {
      return ReserveFully(operation, record);
    }
    if (!XeraPolicy_IsPresent(record.spaceEfficiencyFlags)) {
      return Keep();
    }
    if (XeraPolicy_IsPresent(record.proportionalCapacityFlags)) {
      Log(" %s: Ignoring spaceEfficiency in policy\n", operation);
      return Keep();
    }
    return ReserveByEfficiency(operation, record);
  });
}
