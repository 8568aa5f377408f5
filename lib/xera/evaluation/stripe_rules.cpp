// Stripes, concatenations and RAID_F sets: layouts whose parts each hold a different piece of the data.

#include <algorithm>

#include "eval_walk.h"
#include "fold_steps.h"
#include "pendra/log.h"

namespace {

// Every entry of the per-child vector is set: each piece is readable. True for no entries.
bool AllChildrenAvailable(const XeraConfigEvalLevel* level) {
  const auto* begin = level->childAvailable.begin();
  return std::all_of(begin, begin + level->childCount, [](bool available) { return available; });
}

void AddCapacity(const XeraConfigEvalLevel* child, XeraConfigEvalLevel* parent) {
  uint64Range& capacity = parent->policy.capacity;
  const uint64_t summedHigh = capacity.high + child->policy.capacity.high;
  capacity.low += child->policy.capacity.low;
  capacity.high = std::max(summedHigh, capacity.low);
  parent->readCacheBytes += child->readCacheBytes;
}

// A part that brought the first size sets the redundancy; every later one can only lower it.
void MergeRedundancy(const XeraConfigEvalLevel* child, XeraConfigEvalLevel* parent) {
  parent->redundancy =
      parent->size == child->size ? child->redundancy : std::min(parent->redundancy, child->redundancy);
}

void ReportDifferentSizes(const char* kind, XeraConfigEvalLevel* child, XeraConfigEvalLevel* parent) {
  if (parent->lastChildSize != 0 && parent->lastChildSize != child->size) {
    Warning(kind, static_cast<long>(parent->lastChildSize), static_cast<long>(child->size));
    parent->wellFormed = false;
  }
  parent->lastChildSize = child->size;
}

}  // namespace

NUK_ReturnStatus XeraConfigFold_Raid0(MemPool* pool, XeraZobConfigNode* parent, XeraZobConfigNode* /*child*/,
                                      XeraConfigEvalLevel* childLevel, XeraConfigEvalLevel* parentLevel) {
  const uint32_t children = XeraEval_ChildCount(parent);
  if (children < 2) {
    Warning("Malformed tree.  RAID0 node expects 2 or more children, found %d\n", static_cast<int>(children));
    parentLevel->wellFormed = false;
  }
  if (const NUK_ReturnStatus added = XeraEval_AddStripeMember(parent, childLevel, parentLevel);
      added != NUK_OK) {
    return added;
  }
  parentLevel->childAvailable[parentLevel->childCount++] = childLevel->available;

  if (childLevel->unavailable || childLevel->redundancy == 0 || parentLevel->unavailable) {
    parentLevel->unavailable = true;
    parentLevel->redundancy = std::min(parentLevel->redundancy, childLevel->redundancy);
    return NUK_OK;
  }
  AddCapacity(childLevel, parentLevel);
  MergeRedundancy(childLevel, parentLevel);
  XeraEval_MergeStorageType(childLevel, parentLevel);
  XeraEval_AddStripeWidth(childLevel, parentLevel);
  XeraEval_TakeChildSets(pool, childLevel, parentLevel);
  return NUK_OK;
}

// A stripe is readable only when every stripe is.
NUK_ReturnStatus XeraConfigEval_Raid0(XeraConfigEvalContext* /*context*/, MemPool* /*pool*/,
                                      XeraZobConfigNode* /*node*/, XeraConfigEvalLevel* level) {
  level->available = AllChildrenAvailable(level);
  level->policy.hostFailuresToTolerate = 0;
  level->policy.subFailuresToTolerate = 0;
  return NUK_OK;
}

NUK_ReturnStatus XeraConfigFold_Concatenation(MemPool* pool, XeraZobConfigNode* parent,
                                              XeraZobConfigNode* child, XeraConfigEvalLevel* childLevel,
                                              XeraConfigEvalLevel* parentLevel) {
  const bool firstChild = XeraConfig_FirstChild(parent) == child;
  if (!firstChild && childLevel->size == 0) {
    Warning("Malformed tree.  CONCAT allows only the first child to have zero length\n");
    parentLevel->wellFormed = false;
  }
  if (XeraEval_ChildCount(parent) < 2) {
    Warning("Malformed tree.  CONCAT node expects 2 or more children\n");
    parentLevel->wellFormed = false;
  }
  parentLevel->size += childLevel->size;
  XeraEval_SetEvalSize(parent, parentLevel->size);

  if (parentLevel->unavailable || childLevel->unavailable || childLevel->redundancy == 0) {
    parentLevel->unavailable = true;
    parentLevel->available = false;
    parentLevel->redundancy = std::min(parentLevel->redundancy, childLevel->redundancy);
    return NUK_OK;
  }
  XeraConfigurationPolicy& policy = parentLevel->policy;
  const XeraConfigurationPolicy& childPolicy = childLevel->policy;
  if (policy.stripeWidth == 0) {
    policy.stripeWidth = childPolicy.stripeWidth;
  }
  XeraEval_MergeStorageType(childLevel, parentLevel);
  AddCapacity(childLevel, parentLevel);
  policy.stripeWidth = std::min(policy.stripeWidth, childPolicy.stripeWidth);
  parentLevel->available = true;
  MergeRedundancy(childLevel, parentLevel);
  if (firstChild) {
    policy.hostFailuresToTolerate = childPolicy.hostFailuresToTolerate;
    policy.subFailuresToTolerate = childPolicy.subFailuresToTolerate;
  } else {
    policy.hostFailuresToTolerate =
        std::min(policy.hostFailuresToTolerate, childPolicy.hostFailuresToTolerate);
    policy.subFailuresToTolerate = std::min(policy.subFailuresToTolerate, childPolicy.subFailuresToTolerate);
  }
  XeraEval_TakeChildSets(pool, childLevel, parentLevel);
  return NUK_OK;
}

NUK_ReturnStatus XeraConfigFold_RaidF(MemPool* pool, XeraZobConfigNode* parent, XeraZobConfigNode* /*child*/,
                                      XeraConfigEvalLevel* childLevel, XeraConfigEvalLevel* parentLevel) {
  const uint32_t children = XeraEval_ChildCount(parent);
  if (children == 0) {
    Warning("Malformed tree. RAIDF node expects at least 1 or more children, found %d\n",
            static_cast<int>(children));
    parentLevel->wellFormed = false;
  }
  ReportDifferentSizes("Malformed tree.  Found two RAIDF subtrees of different sizes: %ld %ld\n", childLevel,
                       parentLevel);
  parentLevel->size =
      parentLevel->size == 0 ? childLevel->size : std::min(parentLevel->size, childLevel->size);
  const NUK_ReturnStatus slot = XeraEval_NextChildSlot(parent, parentLevel);
  if (slot != NUK_OK) {
    return slot;
  }
  parentLevel->childAvailable[parentLevel->childCount++] = childLevel->available;

  if (childLevel->unavailable || parentLevel->unavailable) {
    return NUK_OK;
  }
  uint64Range& capacity = parentLevel->policy.capacity;
  const uint64_t summedHigh = capacity.high + childLevel->policy.capacity.high;
  capacity.low += childLevel->policy.capacity.low;
  capacity.high = std::min(parentLevel->size, std::max(summedHigh, capacity.low));
  parentLevel->readCacheBytes += childLevel->readCacheBytes;
  XeraEval_MergeStorageType(childLevel, parentLevel);
  XeraEval_AddStripeWidth(childLevel, parentLevel);
  XeraEval_TakeChildSets(pool, childLevel, parentLevel);
  return NUK_OK;
}

NUK_ReturnStatus XeraConfigEval_RaidF(XeraConfigEvalContext* /*context*/, MemPool* /*pool*/,
                                      XeraZobConfigNode* /*node*/, XeraConfigEvalLevel* level) {
  level->available = AllChildrenAvailable(level);
  level->childCount = 0;
  if (!level->available) {
    level->unavailable = true;
  } else {
    level->redundancy = std::max(level->redundancy, 1);
  }
  level->policy.hostFailuresToTolerate = 0;
  level->policy.subFailuresToTolerate = 0;
  return NUK_OK;
}
