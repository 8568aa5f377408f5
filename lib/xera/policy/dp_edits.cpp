// Reading, comparing, removing and setting the data-protection attributes of a policy, and its
// consistency group.

#include <cstring>

#include "dp_attributes.h"
#include "pendra/log.h"
#include "policy_edit.h"
#include "xera_expr_marshal.h"

using XeraPolicyEdit::EditInPlace;
using XeraPolicyEdit::HasDataProtection;
using XeraPolicyEdit::kWriteBack;
using XeraPolicyEdit::PolicyRecord;
using XeraPolicyEdit::ReadPolicy;
using XeraPolicyEdit::ReadReport;

namespace {

// A copy of the text with exprDefaultAlloc; a present but null text copies as "". Null without memory.
char* CopyText(const char* text) {
  const char* source = text != nullptr ? text : "";
  const size_t size = std::strlen(source) + 1;
  auto* copy = static_cast<char*>(exprDefaultAlloc.Allocate(size));
  if (copy != nullptr) {
    std::memcpy(copy, source, size);
  }
  return copy;
}

// Every plain attribute that `from` holds, with its present bit; `to` keeps what it held for the others.
template <typename From, typename To>
void CopyPresentAttributes(const From& from, To& to) {
#define XERA_DP_COPY(name)                      \
  if (XeraPolicy_IsPresent(from.name##Flags)) { \
    to.name = from.name;                        \
    to.name##Flags |= kXeraPolicyPresent;       \
  }
  XERA_DP_PLAIN_ATTRIBUTES(XERA_DP_COPY)
#undef XERA_DP_COPY
}

bool SameProtection(const XeraConfigurationPolicy& a, const XeraConfigurationPolicy& b) {
#define XERA_DP_AGREES(name)                                                        \
  if (XeraPolicy_IsPresent(a.name##Flags) != XeraPolicy_IsPresent(b.name##Flags) || \
      (XeraPolicy_IsPresent(a.name##Flags) && !(a.name == b.name))) {               \
    return false;                                                                   \
  }
  XERA_DP_COMPARED_ATTRIBUTES(XERA_DP_AGREES)
#undef XERA_DP_AGREES
  return true;
}

using Field = uint32_t XeraConfigurationPolicy::*;

// One attribute of a policy, read through `value` and its present bit `flags`; NUK_NOT_FOUND, logged under
// `name`, for a policy without it.
template <typename Value>
NUK_ReturnStatus GetAttribute(const char* caller, const char* name, const void* policy, uint32_t length,
                              Value XeraConfigurationPolicy::*value, Field flags, Value* out) {
  if (out == nullptr) {
    return NUK_BAD_PARAM;
  }
  PolicyRecord record;
  if (const NUK_ReturnStatus status = ReadPolicy(caller, ReadReport::kLog, policy, length, &record);
      status != NUK_OK) {
    return status;
  }
  if (!XeraPolicy_IsPresent(record.Get().*flags)) {
    Log(" %s: %s not present in given policy.\n", caller, name);
    return NUK_NOT_FOUND;
  }
  *out = record.Get().*value;
  return NUK_OK;
}

template <typename Value>
NUK_ReturnStatus SetAttribute(const char* caller, void* policy, uint32_t* length,
                              Value XeraConfigurationPolicy::*value, Field flags, const Value& given) {
  return EditInPlace(caller, policy, length, [&](XeraConfigurationPolicy& record) {
    record.*value = given;
    record.*flags |= kXeraPolicyPresent;
    return kWriteBack;
  });
}

}  // namespace

NUK_ReturnStatus XERA_HasDpPolicy(const void* policy, uint32_t length, uint8_t* hasDp) {
  if (hasDp == nullptr) {
    return NUK_BAD_PARAM;
  }
  PolicyRecord record;
  if (const NUK_ReturnStatus status = ReadPolicy(__func__, ReadReport::kLog, policy, length, &record);
      status != NUK_OK) {
    return status;
  }
  *hasDp = HasDataProtection(record.Get()) ? 1 : 0;
  return NUK_OK;
}

NUK_ReturnStatus XERA_RemoveDpPolicy(void* policy, uint32_t* length) {
  return EditInPlace(__func__, policy, length, [](XeraConfigurationPolicy& record) {
#define XERA_DP_CLEAR(name) \
  record.name = {};         \
  record.name##Flags = 0;
    XERA_DP_PLAIN_ATTRIBUTES(XERA_DP_CLEAR)
#undef XERA_DP_CLEAR
    exprDefaultAlloc.Free(record.remotePolicyTag);
    record.remotePolicyTag = nullptr;
    record.remotePolicyTagFlags = 0;
    return kWriteBack;
  });
}

NUK_ReturnStatus XERA_AreDpPoliciesSame(const void* policyA, uint32_t lengthA, const void* policyB,
                                        uint32_t lengthB, uint8_t* same) {
  if (same == nullptr) {
    return NUK_BAD_PARAM;
  }
  *same = 0;
  PolicyRecord a;
  PolicyRecord b;
  const struct {
    PolicyRecord* record;
    const void* policy;
    uint32_t length;
  } sides[] = {{&a, policyA, lengthA}, {&b, policyB, lengthB}};
  for (const auto& side : sides) {
    if (const NUK_ReturnStatus status =
            ReadPolicy(__func__, ReadReport::kWarn, side.policy, side.length, side.record);
        status != NUK_OK) {
      return status;
    }
    if (!HasDataProtection(side.record->Get())) {
      return NUK_BAD_PARAM;
    }
  }
  *same = SameProtection(a.Get(), b.Get()) ? 1 : 0;
  return NUK_OK;
}

NUK_ReturnStatus XERA_CheckAndGetDpPolicy(const void* policy, uint32_t length, uint8_t* hasDp,
                                          XeraDataProtectionPolicy* dp) {
  if (hasDp == nullptr || dp == nullptr) {
    if (hasDp != nullptr) {
      *hasDp = 0;
    }
    return NUK_BAD_PARAM;
  }
  *hasDp = 0;
  PolicyRecord record;
  if (const NUK_ReturnStatus status = ReadPolicy(__func__, ReadReport::kWarn, policy, length, &record);
      status != NUK_OK) {
    return status;
  }
  const XeraConfigurationPolicy& source = record.Get();
  if (!HasDataProtection(source)) {
    return NUK_OK;
  }
  // The text is the only copy that can fail, so it goes first and a failure changes nothing.
  if (XeraPolicy_IsPresent(source.remotePolicyTagFlags)) {
    char* tag = CopyText(source.remotePolicyTag);
    if (tag == nullptr) {
      return NUK_NO_MEMORY;
    }
    dp->remotePolicyTag = tag;
    dp->remotePolicyTagFlags |= kXeraPolicyPresent;
  }
  CopyPresentAttributes(source, *dp);
  *hasDp = 1;
  return NUK_OK;
}

NUK_ReturnStatus XERA_SetDpPolicyInXeraPolicy(void* policy, uint32_t* length,
                                              const XeraDataProtectionPolicy* dp) {
  if (dp == nullptr) {
    return NUK_BAD_PARAM;
  }
  return EditInPlace(__func__, policy, length, [dp](XeraConfigurationPolicy& record) {
    if (XeraPolicy_IsPresent(dp->remotePolicyTagFlags)) {
      char* tag = CopyText(dp->remotePolicyTag);
      if (tag == nullptr) {
        return XeraPolicyEdit::Keep(NUK_NO_MEMORY);
      }
      exprDefaultAlloc.Free(record.remotePolicyTag);
      record.remotePolicyTag = tag;
      record.remotePolicyTagFlags |= kXeraPolicyPresent;
    }
    CopyPresentAttributes(*dp, record);
    return kWriteBack;
  });
}

NUK_ReturnStatus XERA_GetCgIdInXeraPolicy(const void* policy, uint32_t length, XeraUuid* cgId) {
  return GetAttribute(__func__, "CgId", policy, length, &XeraConfigurationPolicy::protectionCgUuid,
                      &XeraConfigurationPolicy::protectionCgUuidFlags, cgId);
}

NUK_ReturnStatus XERA_SetCgIdInXeraPolicy(void* policy, uint32_t* length, const XeraUuid* cgId) {
  if (cgId == nullptr) {
    return NUK_BAD_PARAM;
  }
  return SetAttribute(__func__, policy, length, &XeraConfigurationPolicy::protectionCgUuid,
                      &XeraConfigurationPolicy::protectionCgUuidFlags, *cgId);
}

NUK_ReturnStatus XERA_GetCgLeaderInXeraPolicy(const void* policy, uint32_t length, uint32_t* isLeader) {
  return GetAttribute(__func__, "isProtectionCgLeader", policy, length,
                      &XeraConfigurationPolicy::isProtectionCgLeader,
                      &XeraConfigurationPolicy::isProtectionCgLeaderFlags, isLeader);
}

NUK_ReturnStatus XERA_SetCgLeaderInXeraPolicy(void* policy, uint32_t* length, uint32_t isLeader) {
  return SetAttribute(__func__, policy, length, &XeraConfigurationPolicy::isProtectionCgLeader,
                      &XeraConfigurationPolicy::isProtectionCgLeaderFlags, isLeader);
}
