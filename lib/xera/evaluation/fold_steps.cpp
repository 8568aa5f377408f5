// Steps that the folds of several node types share.

#include <cstring>

#include "fold_steps.h"
#include "pendra/log.h"
#include "policy/uuid_list.h"
#include "xera_config_tree.h"

namespace {

constexpr uint64_t kStripeBlockUnit = 0x100000;
constexpr char kAnyStorageType[] = "Any";

// An empty list on either side gives false, so the first child of a parent never counts as
// sharing.
bool SharesAny(const XeraConfigUuidList& child, const XeraConfigUuidList& parent) {
  for (const XeraUuid& uuid : child) {
    if (XeraConfigUuidList_Contains(&parent, uuid)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool XeraEval_CheckScope(uint32_t scope, bool parityGroup, XeraConfigEvalLevel* level) {
  // Scopes 0 to 3 are known, except that a parity group may not have 1: scope 1 passes for a
  // RAID_1 and fails for a RAID_5, and 4 fails for both.
  const bool known = scope <= static_cast<uint32_t>(XeraEvalScope::kNested) &&
                     !(parityGroup && scope == static_cast<uint32_t>(XeraEvalScope::kNone));
  if (!known) {
    Warning("Malformed tree.  Unknown scope %u of a %s node\n", scope, parityGroup ? "parity" : "RAID1");
    level->wellFormed = false;
  }
  return known;
}

void XeraEval_MergeStorageType(const XeraConfigEvalLevel* child, XeraConfigEvalLevel* parent) {
  const char* childType = child->policy.storageType;
  if (childType == nullptr) {
    return;
  }
  // A reference to the parent's field, so the assignments below change the level itself. The first
  // type found is kept as the child's own pointer, not as a copy of the string.
  char*& parentType = parent->policy.storageType;
  if (parentType == nullptr) {
    parentType = const_cast<char*>(childType);
  } else if (std::strncmp(parentType, childType, std::strlen(childType)) != 0) {
    parentType = const_cast<char*>(kAnyStorageType);
  }
}

void XeraEval_TakeChildSets(MemPool* pool, const XeraConfigEvalLevel* child, XeraConfigEvalLevel* parent) {
  // A set that cannot grow only leaves the answer short of a disk; the walk goes on.
  (void)XeraConfigUuidList_AddAll(pool, &parent->disks, &child->disks);
  (void)XeraConfigUuidList_AddAll(pool, &parent->faultDomains, &child->faultDomains);
  (void)XeraConfigUuidList_AddAll(pool, &parent->hosts, &child->hosts);
  // Each child counts for itself and for what it has tallied: children with tallies 0, 0 and 2 add
  // 5.
  parent->tally += child->tally + 1;
}

// Call this before XeraEval_TakeChildSets for the same child. Afterwards the parent's sets hold
// the child's own entries, and it would overlap with itself.
bool XeraEval_Overlaps(uint32_t scope, const XeraConfigEvalLevel* child, const XeraConfigEvalLevel* parent) {
  if (scope == static_cast<uint32_t>(XeraEvalScope::kHosts) ||
      scope == static_cast<uint32_t>(XeraEvalScope::kNested)) {
    return SharesAny(child->faultDomains, parent->faultDomains);
  }
  return SharesAny(child->hosts, parent->hosts);
}

// This too must run before the child's disks are merged into the parent's, or no width would be
// added. One shared disk is enough to leave out the child's whole width.
void XeraEval_AddStripeWidth(const XeraConfigEvalLevel* child, XeraConfigEvalLevel* parent) {
  if (!SharesAny(child->disks, parent->disks)) {
    parent->policy.stripeWidth += child->policy.stripeWidth;
  }
}

void XeraEval_CheckStripeBlockSize(const XeraZobConfigNode* parent, XeraConfigEvalLevel* parentLevel) {
  const uint64_t blockSize = parent->stripe.stripeBlockSize;
  // Zero needs its own test because its remainder is 0 as well. A size of 0x180000 leaves 0x80000
  // and is refused.
  if (blockSize == 0 || blockSize % kStripeBlockUnit != 0) {
    Warning("Configuration tree is invalid stripe block size %lu.\n", blockSize);
    parentLevel->wellFormed = false;
  }
}

// Only checks for room; `childCount` is not advanced here.
NUK_ReturnStatus XeraEval_NextChildSlot(const XeraZobConfigNode* parent,
                                        const XeraConfigEvalLevel* parentLevel) {
  if (parentLevel->childCount < kXeraEvalMaxChildren) {
    return NUK_OK;
  }
  Warning("Malformed tree.  %s node has more than %u children\n", XeraConfig_NodeTypeName(parent->type),
          static_cast<unsigned>(kXeraEvalMaxChildren));
  return NUK_BAD_PARAM;
}

NUK_ReturnStatus XeraEval_AddStripeMember(XeraZobConfigNode* parent, const XeraConfigEvalLevel* childLevel,
                                          XeraConfigEvalLevel* parentLevel) {
  // A bad block size only clears `wellFormed` and the member still joins, whereas full vectors end
  // the step before any size changes.
  XeraEval_CheckStripeBlockSize(parent, parentLevel);
  const NUK_ReturnStatus slot = XeraEval_NextChildSlot(parent, parentLevel);
  if (slot != NUK_OK) {
    return slot;
  }
  parentLevel->lastChildSize = childLevel->size;
  parentLevel->size += childLevel->size;
  // The node's evaluated size is rewritten with the running sum for each member, so it is complete
  // only after the last one.
  XeraEval_SetEvalSize(parent, parentLevel->size);
  return NUK_OK;
}
