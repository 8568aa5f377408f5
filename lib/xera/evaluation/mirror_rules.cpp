// RAID_1: mirrors, each a complete copy of the data. A mirror is as strong as its weakest copy, and a copy
// that shares a host or fault domain with an earlier one adds no redundancy.

#include <algorithm>

#include "eval_walk.h"
#include "fold_steps.h"
#include "pendra/log.h"
#include "policy/uuid_list.h"

namespace {

// childCount doubles as the length of childAvailable and as a marker: 0 means no vector, and
// kXeraEvalMixedShapes means that vectors of different lengths were met.
bool HasStripeVector(uint16_t childCount) { return childCount >= 1 && childCount < kXeraEvalMixedShapes; }

// While no mirror is whole, a stripe position counts as readable when any mirror can read it; that only
// works for mirrors of the same number of stripes.
void CombineStripeVectors(const XeraConfigEvalLevel* child, XeraConfigEvalLevel* parent) {
  if (!HasStripeVector(child->childCount) || parent->childCount == kXeraEvalMixedShapes) {
    return;
  }
  if (parent->childCount == 0) {
    parent->childCount = child->childCount;
    std::copy_n(child->childAvailable.begin(), child->childCount, parent->childAvailable.begin());
  } else if (parent->childCount == child->childCount) {
    // Readable positions 0 1 1 in one mirror and 1 1 0 in another make 1 1 1, so the data can be
    // read although neither mirror is whole.
    for (uint16_t i = 0; i < child->childCount; i++) {
      parent->childAvailable[i] = parent->childAvailable[i] || child->childAvailable[i];
    }
  } else {
    parent->childCount = kXeraEvalMixedShapes;
  }
}

void MergeWeakestCopy(uint32_t scope, const XeraConfigEvalLevel* child, XeraConfigEvalLevel* parent) {
  XeraConfigurationPolicy& policy = parent->policy;
  const XeraConfigurationPolicy& childPolicy = child->policy;
  // All zeros stand for nothing merged yet. The first copy's values are then taken over, since the
  // minimums below would otherwise stay at 0.
  if (policy.capacity.low == 0 && policy.capacity.high == 0 && policy.stripeWidth == 0) {
    policy.capacity.low = childPolicy.capacity.low;
    policy.capacity.high = std::max(childPolicy.capacity.high, childPolicy.capacity.low);
    policy.stripeWidth = childPolicy.stripeWidth;
    if (scope == static_cast<uint32_t>(XeraEvalScope::kNested)) {
      policy.subFailuresToTolerate = childPolicy.subFailuresToTolerate;
    }
  }
  policy.capacity.low = std::min(policy.capacity.low, childPolicy.capacity.low);
  // The upper bound never ends below the lower one: a sole copy with low 20 and high 5 yields 20
  // and 20.
  policy.capacity.high =
      std::max(std::min(policy.capacity.high, childPolicy.capacity.high), policy.capacity.low);
  parent->readCacheBytes += child->readCacheBytes;
  policy.stripeWidth = std::min(policy.stripeWidth, childPolicy.stripeWidth);
  XeraEval_MergeStorageType(child, parent);
}

void CountFailures(uint32_t scope, bool knownScope, const XeraConfigEvalLevel* child,
                   XeraConfigEvalLevel* parent) {
  XeraConfigurationPolicy& policy = parent->policy;
  const uint32_t failures = static_cast<uint32_t>(std::max(parent->redundancy - 1, 0));
  // An unknown scope is treated as kNone and so promises no failures.
  switch (knownScope ? static_cast<XeraEvalScope>(scope) : XeraEvalScope::kNone) {
    case XeraEvalScope::kHosts:
      policy.hostFailuresToTolerate = failures;
      policy.subFailuresToTolerate = 0;
      break;
    case XeraEvalScope::kNone:
      policy.hostFailuresToTolerate = 0;
      policy.subFailuresToTolerate = 0;
      break;
    case XeraEvalScope::kSubFailures:
      policy.hostFailuresToTolerate = 0;
      policy.subFailuresToTolerate = failures;
      break;
    case XeraEvalScope::kNested:
      // Each mirror counted here adds the failures it survives plus one for its own loss. Three
      // mirrors that survive none reach 3, and XeraConfigEval_Raid1 takes one off at the end
      // because one mirror must remain.
      policy.hostFailuresToTolerate += child->policy.hostFailuresToTolerate + 1;
      policy.subFailuresToTolerate =
          std::min(policy.subFailuresToTolerate, child->policy.subFailuresToTolerate);
      break;
  }
}

}  // namespace

NUK_ReturnStatus XeraConfigFold_Raid1(MemPool* pool, XeraZobConfigNode* parent, XeraZobConfigNode* /*child*/,
                                      XeraConfigEvalLevel* childLevel, XeraConfigEvalLevel* parentLevel) {
  const uint32_t scope = parent->raid1.scope;
  const bool knownScope = XeraEval_CheckScope(scope, false, parentLevel);
  if (XeraEval_ChildCount(parent) < 2) {
    parentLevel->wellFormed = false;
  }
  // The size is compared with the previous mirror's, 0 meaning none yet. A mismatch marks the tree
  // malformed, but folding goes on with the smaller size.
  if (parentLevel->lastChildSize != 0 && parentLevel->lastChildSize != childLevel->size) {
    Warning("Malformed tree.  Found two RAID1 subtrees of different sizes: %ld %ld\n",
            static_cast<long>(parentLevel->lastChildSize), static_cast<long>(childLevel->size));
    parentLevel->wellFormed = false;
  }
  parentLevel->lastChildSize = childLevel->size;
  parentLevel->size =
      parentLevel->size == 0 ? childLevel->size : std::min(parentLevel->size, childLevel->size);
  XeraEval_SetEvalSize(parent, parentLevel->size);

  parentLevel->available = parentLevel->available || childLevel->available;
  // This must come before unavailable mirrors are left out below, because their stripes are the
  // ones that can complete one another.
  if (!parentLevel->available) {
    CombineStripeVectors(childLevel, parentLevel);
  }
  if (childLevel->unavailable) {
    return NUK_OK;
  }
  MergeWeakestCopy(scope, childLevel, parentLevel);

  // Tested before the child's hosts and fault domains join the parent's, so that it is held
  // against earlier mirrors. An overlapping mirror still counts in reservations, disks and tally,
  // but not in redundancy: two copies in one fault domain give 1 and not 2.
  if (XeraEval_Overlaps(scope, childLevel, parentLevel)) {
    childLevel->redundant = true;
    (void)XeraConfigUuidList_AddAll(pool, &parentLevel->disks, &childLevel->disks);
    parentLevel->tally += childLevel->tally + 1;
    return NUK_OK;
  }
  parentLevel->redundancy += childLevel->redundancy;
  CountFailures(scope, knownScope, childLevel, parentLevel);
  (void)XeraConfigUuidList_AddAll(pool, &parentLevel->disks, &childLevel->disks);
  if (childLevel->redundancy > 0) {
    (void)XeraConfigUuidList_AddAll(pool, &parentLevel->faultDomains, &childLevel->faultDomains);
    (void)XeraConfigUuidList_AddAll(pool, &parentLevel->hosts, &childLevel->hosts);
  }
  parentLevel->tally += childLevel->tally + 1;
  return NUK_OK;
}

NUK_ReturnStatus XeraConfigEval_Raid1(XeraConfigEvalContext* /*context*/, MemPool* /*pool*/,
                                      XeraZobConfigNode* node, XeraConfigEvalLevel* level) {
  // Without a whole mirror the data is still available when each stripe position is readable
  // somewhere. The width comes from the vector, since unavailable mirrors skip MergeWeakestCopy,
  // and clearing the count keeps a parent mirror from combining the vector again.
  if (!level->available && HasStripeVector(level->childCount)) {
    const auto* begin = level->childAvailable.begin();
    level->available =
        std::all_of(begin, begin + level->childCount, [](bool available) { return available; });
    level->policy.stripeWidth = level->childCount;
    level->childCount = 0;
  }
  if (level->available) {
    // Data pieced together from several mirrors had no redundancy added, so it is counted as one
    // copy.
    level->redundancy = std::max(level->redundancy, 1);
  }
  // The test for more than 0 keeps the unsigned count from wrapping when no mirror was counted.
  if (node->raid1.scope == static_cast<uint32_t>(XeraEvalScope::kNested) &&
      level->policy.hostFailuresToTolerate > 0) {
    level->policy.hostFailuresToTolerate--;
  }
  level->unavailable = !level->available;
  return NUK_OK;
}
