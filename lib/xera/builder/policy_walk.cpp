/*
 * Keeps the policy values that apply at each depth of a configuration tree and sets a component's
 * sizes from them. Level 0 starts from the object's policy; resizing raises a level's changed
 * flag, and Leave carries that flag towards the root as nodes are finished.
 */
#include "policy_walk.h"

#include <cmath>

#include "builder/child_edits.h"
#include "builder/shares.h"
#include "pendra/log.h"

namespace {

constexpr double kPartsPerMillionInPercent = 10000.0;
constexpr double kPercent = 100.0;

}  // namespace

XeraPolicyWalk::XeraPolicyWalk(const XeraConfigurationPolicy& policy, uint64_t addressSpace) {
  XeraConfigEvalLevel& object = levels_[0];
  object.policy = policy;
  object.size = addressSpace;
  object.proportionalCapacityLow = policy.proportionalCapacity.low;
  object.proportionalCapacityHigh = policy.proportionalCapacity.high;
}

bool XeraPolicyWalk::Changed() const {
  for (const XeraConfigEvalLevel& level : levels_) {
    if (level.changed) {
      return true;
    }
  }
  return false;
}

void XeraPolicyWalk::Leave(uint32_t depth) {
  // The level's own flag stays set until its parent is left; folding it again for a sibling does
  // no harm.
  if (depth > 0) {
    levels_[depth - 1].changed = levels_[depth - 1].changed || levels_[depth].changed;
  }
  // The deepest level has no record below it to clear.
  if (depth + 1 < kXeraZobMaxDepth) {
    levels_[depth + 1] = XeraConfigEvalLevel{};
  }
}

XeraChildPlace XeraConfig_PlaceOf(const XeraZobConfigNode* child) {
  return {XeraConfig_ChildIndex(child->parent, child), XeraConfig_CountChildren(&child->parent->children)};
}

bool XeraConfig_IsTransient(const XeraZobConfigNode* node) { return node->component.policy.transient != 0; }

// The added 1.0 gives any non-zero reservation at least one byte: 500000 of 1 GiB is 536870912 +
// 1.
uint64_t XeraConfig_ReadCacheBytes(uint32_t cacheReservation, uint64_t size) {
  if (cacheReservation == 0) {
    return 0;
  }
  // In floating point, as the figures that peers hold were computed; the integer part, and no more than
  // 64 bits hold.
  const double bytes =
      cacheReservation / kPartsPerMillionInPercent * static_cast<double>(size) / kPercent + 1.0;
  // Converting a double of 2^64 or more to uint64_t is undefined, so the bound is tested first.
  return bytes >= 0x1p64 ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

// The sum is taken in 64 bits so that it cannot wrap; 10 over 3 gives 12 / 3 = 4. `count` must not
// be 0.
uint32_t XeraConfig_SplitCacheReservation(uint32_t value, uint32_t count) {
  return static_cast<uint32_t>((uint64_t{value} + count - 1) / count);
}

void XeraConfig_ResizeComponent(XeraZobConfigNode* component, XeraConfigEvalLevel* level) {
  if (XeraConfig_IsTransient(component)) {
    return;
  }
  XeraComponentPolicy& attributes = component->component.policy;
  const uint64_t size = level->size;
  attributes.addressSpace = size;

  const uint64_t proportional = XeraConfig_PercentOf(level->proportionalCapacityLow, size);
  const uint64_t low = proportional > level->policy.capacity.low ? proportional : level->policy.capacity.low;
  attributes.capacityPresent &= ~kExprMshPresent;
  // Compared before the assignment below overwrites the old value. A new upper bound alone does
  // not count as a change.
  level->changed = level->changed || attributes.capacity.low != low;
  attributes.capacity = {low, size};

  const uint64_t readCache = XeraConfig_ReadCacheBytes(level->policy.cacheReservation, size);
  attributes.readCacheReservationPresent &= ~kExprMshPresent;
  level->changed = level->changed || attributes.readCacheReservation != readCache;
  attributes.readCacheReservation = readCache;
}

void XeraConfig_LogStepFailure(NUK_ReturnStatus status) {
  Warning("Finalization callback failed: %s\n", NUK_ReturnStatusToString(status));
}
