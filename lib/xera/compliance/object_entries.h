#pragma once

// What the compliance detail and the space figures read of one object: its directory entries, found in the
// process's directory client, and its configuration tree. Internal to the library.

#include <cstdint>
#include <memory>

#include "base/uuid.h"
#include "library_context.h"
#include "pendra/mem_pool.h"
#include "tessr_entry.h"
#include "tessr_entry_ptr.h"
#include "xera_config_tree.h"
#include "xera_expr_marshal.h"

// `library` is the running library's own context, and the directory is active.
bool Compliance_IsUsable(XeraComplianceContext* library);

using ComplianceEntryPtr = TessrEntryPtr;

// The object's entry of `type`, of any owner and any revision; the find's status.
NUK_ReturnStatus Compliance_FindObjectEntry(const XeraUuid& uuid, TESSREntryType type,
                                            ComplianceEntryPtr* entry);

inline bool Compliance_IsHealthy(const TESSREntryHeader* entry) {
  return (entry->flags & kTessrEntryHealthy) != 0;
}

// Every tree read here: 600-byte evaluation nodes on the standard heap, texts and lists from
// exprDefaultAlloc.
inline constexpr const XeraZobAllocOps& kComplianceTreeOps = kXeraZobEvalNodeOps;

// The tree that a ZOB_OBJECT entry holds; the reader's status.
NUK_ReturnStatus Compliance_ReadTree(const TESSREntryHeader* entry, XeraConfigTreePtr* tree);

// Detaches and frees every component and witness that is no longer, or not yet, a member of the object
// (membershipState 1 or 2), so that no evaluation or sum sees it. The status of the walk.
NUK_ReturnStatus Compliance_PruneMembers(MemPool* pool, XeraZobConfigNode* root);

// Compares the actual policy with the expected one and writes kXeraPolicyCompliant on each attribute that it
// compares or always counts compliant. `root` is the object's configuration and `owner` the owner of its
// ZOB_OBJECT entry, its host for host locality. 1 when every comparison passes.
uint8_t XeraCompliance_ComparePolicies(PxdbHandle* db, const XeraConfigurationPolicy* expected,
                                       XeraConfigurationPolicy* actual, const XeraZobConfigNode* root,
                                       const XeraUuid& owner);
