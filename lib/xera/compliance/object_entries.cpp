// Reading an object's entries and tree, and leaving out the components that are not its members.

#include "object_entries.h"

#include "builder/child_edits.h"
#include "tessr_lib.h"

namespace {

// Any owner, any revision.
inline constexpr uint8_t kObjectEntryQueryFlags = kTessrQueryAnyOwner | kTessrQueryAnyRevision;

// Components on their way in or out of the object.
bool IsPassingMember(const XeraZobConfigNode* node) {
  if (!XeraConfig_IsLeafType(node->type)) {
    return false;
  }
  const uint32_t membershipState = node->component.policy.membershipState;
  return membershipState == 1 || membershipState == 2;
}

struct PruneWalk {
  MemPool* pool;
};

// On the way out of a node the walk needs it no longer, so it may go at once.
NUK_ReturnStatus PruneOnLeave(XeraZobConfigNode* node, uint32_t /*depth*/, void* argument) {
  if (!IsPassingMember(node)) {
    return NUK_OK;
  }
  auto* walk = static_cast<PruneWalk*>(argument);
  // Only a RAID_1's point-fix record can fail to shrink, and the child is detached all the same.
  (void)XeraConfig_RemoveChildNode(walk->pool, node);
  XeraZobWalkState state;
  XERAZOB_DeallocConfiguration(&state, node, &kComplianceTreeOps, nullptr);
  return NUK_OK;
}

}  // namespace

bool Compliance_IsUsable(XeraComplianceContext* library) {
  return Compliance_IsRunning(library) && library->active.load() != 0;
}

NUK_ReturnStatus Compliance_FindObjectEntry(const XeraUuid& uuid, TESSREntryType type,
                                            ComplianceEntryPtr* entry) {
  TESSRQuery query{};
  query.uuid = uuid;
  query.type = static_cast<uint8_t>(type);
  query.flags = kObjectEntryQueryFlags;
  return Tessr_FindWholeEntry(query, entry);
}

NUK_ReturnStatus Compliance_ReadTree(const TESSREntryHeader* entry, XeraConfigTreePtr* tree) {
  XeraZobConfigNode* root = nullptr;
  const NUK_ReturnStatus status =
      XERAZOB_UmshSingleConfiguration(&kComplianceTreeOps, nullptr, entry + 1, entry->valueLength, &root);
  *tree = XeraConfigTreePtr(status == NUK_OK ? root : nullptr, XeraConfigTreeDeleter{&kComplianceTreeOps});
  return status;
}

NUK_ReturnStatus Compliance_PruneMembers(MemPool* pool, XeraZobConfigNode* root) {
  PruneWalk walk{pool};
  XeraZobWalkState state;
  return XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst, nullptr, PruneOnLeave,
                                       &walk);
}
