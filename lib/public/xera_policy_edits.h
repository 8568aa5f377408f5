#pragma once

// Edits of single policy attributes, made before a policy is applied to an object, and the
// data-protection attributes and consistency group of a policy.
//
// A policy is the attribute list of a XeraConfigurationPolicy. The edits that change a policy rewrite it
// in the caller's buffer, which must hold XERA_POLICY_EDIT_ROOM bytes whatever the policy's length: the
// in/out `length` is the policy's length going in and the new list's coming out. An edit that fails leaves
// the buffer and the length as they were. A policy that does not parse gives the reader's status; one that
// no longer fits the room gives NUK_BUF_TOO_SMALL. A null output or record gives NUK_BAD_PARAM.
//
// Nothing here locks or keeps state beyond a once-passed check of the kernel's interface signature, so
// every call may come from any thread.

#include <cstdint>

#include "base/export.h"
#include "base/uuid.h"
#include "status/return_status.h"
#include "xera_policy_record.h"

inline constexpr uint32_t XERA_POLICY_EDIT_ROOM = 64 * 1024;

extern "C" {

// Without hostFailuresToTolerate, the policy gets the kernel option "HftOverride" (1 when it cannot be
// read), left out of the list when that is 0. A non-zero `forceProvisioning` sets forceProvisioning to 1.
XERA_EXPORT NUK_ReturnStatus XERA_ReadSetHftInPolicy(uint8_t forceProvisioning, void* policy,
                                                     uint32_t* length);

// Writes the policy into `output`, zeroed over `*outputLength` first, with a proportional capacity of
// (0, 100), no cache reservation and a stripe width of 1, as namespace objects need. NUK_BUF_TOO_SMALL
// when it does not fit `*outputLength`.
XERA_EXPORT NUK_ReturnStatus XERA_ForceNamespacePolicyAttributes(const void* input, uint32_t inputLength,
                                                                 void* output, uint32_t* outputLength);

// Turns fullyProvisioned and spaceEfficiency into proportionalCapacity: (100, 100) when fully provisioned,
// otherwise, unless proportionalCapacity is given, (100, 100) for "Thick" and (0, 100) for "Thin". Any
// leading part of a name, in any case, selects it, "Thick" first, so "T" and the empty text mean "Thick".
// Another value gives NUK_BAD_PARAM.
XERA_EXPORT NUK_ReturnStatus XERA_HandleSpaceEfficiency(void* policy, uint32_t* length);

// The expression text of a policy that pins an object, fully provisioned and without failures to
// tolerate, to the local data disk of the given index (in the kernel's order of the object store's
// disks, cache disks and disks that are not ready left out), in `*text`, which the caller frees with
// exprDefaultAlloc. Null, with a log line, when the disks cannot be listed; null when there are not as
// many data disks.
XERA_EXPORT void XERA_BuildCoredumpPolicy(uint32_t diskIndex, char** text);

// Whether any of the sixteen data-protection attributes is present.
XERA_EXPORT NUK_ReturnStatus XERA_HasDpPolicy(const void* policy, uint32_t length, uint8_t* hasDp);
// Rewrites the policy without its data-protection attributes.
XERA_EXPORT NUK_ReturnStatus XERA_RemoveDpPolicy(void* policy, uint32_t* length);
// Whether both policies give the same local snapshot and archival attributes and the same consistency group
// (presence and value alike); the remote attributes and the leader flag do not count. NUK_BAD_PARAM when
// either has no data-protection attribute.
XERA_EXPORT NUK_ReturnStatus XERA_AreDpPoliciesSame(const void* policyA, uint32_t lengthA,
                                                    const void* policyB, uint32_t lengthB, uint8_t* same);
// When the policy has data-protection attributes, `*hasDp` 1 and each present one copied into `dp` with
// its present bit set; `dp` keeps what it held for the others. remotePolicyTag is copied as a new text
// from exprDefaultAlloc ("" for an empty one), which the caller frees with kXeraDataProtectionPolicyDesc;
// a text the record held before is overwritten, not freed.
XERA_EXPORT NUK_ReturnStatus XERA_CheckAndGetDpPolicy(const void* policy, uint32_t length, uint8_t* hasDp,
                                                      XeraDataProtectionPolicy* dp);
// Sets in the policy each attribute that is present in `dp`, which stays as it is.
XERA_EXPORT NUK_ReturnStatus XERA_SetDpPolicyInXeraPolicy(void* policy, uint32_t* length,
                                                          const XeraDataProtectionPolicy* dp);

// protectionCgUuid; NUK_NOT_FOUND when the policy has none.
XERA_EXPORT NUK_ReturnStatus XERA_GetCgIdInXeraPolicy(const void* policy, uint32_t length, XeraUuid* cgId);
XERA_EXPORT NUK_ReturnStatus XERA_SetCgIdInXeraPolicy(void* policy, uint32_t* length, const XeraUuid* cgId);
// isProtectionCgLeader; NUK_NOT_FOUND when the policy has none.
XERA_EXPORT NUK_ReturnStatus XERA_GetCgLeaderInXeraPolicy(const void* policy, uint32_t length,
                                                          uint32_t* isLeader);
XERA_EXPORT NUK_ReturnStatus XERA_SetCgLeaderInXeraPolicy(void* policy, uint32_t* length, uint32_t isLeader);

}  // extern "C"
