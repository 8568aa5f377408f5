// The first pass: a policy pushed down a tree that is being built. Every stripe gets 1 MiB blocks, and
// each level takes its share of its parent's bytes and reservations.

#include "builder/builder.h"
#include "builder/shares.h"
#include "policy_walk.h"

namespace {

constexpr uint32_t kChecksumPolicyMask = 0xFF;

// Without the sum that could wrap.
uint64_t CeilDiv(uint64_t value, uint32_t count) { return value / count + (value % count != 0 ? 1 : 0); }

// The share rules take only the fields they name; the others keep what the record held before, which is
// nothing for a first child. So members of stripes and concatenations do not inherit the object's
// provisioning, checksum setting or class.
void TakeStripeShare(const XeraConfigEvalLevel& parent, uint64_t size, XeraConfigEvalLevel* level) {
  level->size = size;
  level->proportionalCapacityLow = parent.proportionalCapacityLow;
  level->proportionalCapacityHigh = parent.proportionalCapacityHigh;
  level->policy.cacheReservation = parent.policy.cacheReservation;
  level->policy.capacity.low = XeraConfig_ShareOfBound(parent.policy.capacity.low, parent.size, size);
  level->policy.capacity.high = XeraConfig_ShareOfBound(parent.policy.capacity.high, parent.size, size);
}

// What the level of `node` takes from its parent's, by the parent's type.
NUK_ReturnStatus ShareOfParent(XeraZobConfigNode* node, const XeraConfigEvalLevel& parentLevel,
                               XeraConfigEvalLevel* level) {
  XeraZobConfigNode* parent = node->parent;
  // The parent has this child at least, so no count below is 0.
  const XeraChildPlace place = XeraConfig_PlaceOf(node);
  switch (parent->type) {
    case XeraZobNodeType::kConfiguration:
    case XeraZobNodeType::kConfigurationAlias:
      *level = parentLevel;
      parent->configuration.checksumPolicy = (parent->configuration.checksumPolicy & ~kChecksumPolicyMask) |
                                             (level->policy.checksumDisabled != 0 ? 1 : 0);
      return NUK_OK;
    case XeraZobNodeType::kRaid1:
      *level = parentLevel;
      level->policy.cacheReservation =
          XeraConfig_SplitCacheReservation(parentLevel.policy.cacheReservation, place.count);
      return NUK_OK;
    case XeraZobNodeType::kRaidF:
      *level = parentLevel;
      level->policy.cacheReservation = 0;
      return NUK_OK;
    case XeraZobNodeType::kRaid0:
      parent->stripe.stripeBlockSize = kXeraStripeBlockSize;
      TakeStripeShare(parentLevel, XeraConfig_StripeShareMiB(parentLevel.size, place.count, place.position),
                      level);
      return NUK_OK;
    case XeraZobNodeType::kRaid5:
    case XeraZobNodeType::kRaid6: {
      const uint32_t parity = XeraConfig_ParityCount(parent->type);
      if (place.count <= parity) {
        return NUK_BAD_PARAM;
      }
      parent->stripe.stripeBlockSize = kXeraStripeBlockSize;
      TakeStripeShare(
          parentLevel,
          XeraConfig_ParityShare(parentLevel.size, kXeraStripeBlockSize, place.count, parity, place.position),
          level);
      return NUK_OK;
    }
    case XeraZobNodeType::kConcatenation:
      level->size = XeraConfig_ConcatShare(parentLevel.size, place.count, place.position);
      level->proportionalCapacityLow = parentLevel.proportionalCapacityLow;
      level->proportionalCapacityHigh = parentLevel.proportionalCapacityHigh;
      level->policy.cacheReservation = parentLevel.policy.cacheReservation;
      level->policy.capacity.low = CeilDiv(parentLevel.policy.capacity.low, place.count);
      level->policy.capacity.high = CeilDiv(parentLevel.policy.capacity.high, place.count);
      return NUK_OK;
    default:
      return NUK_OK;
  }
}

void FinishComponent(XeraZobConfigNode* component, XeraConfigEvalLevel* level) {
  if (XeraConfig_IsTransient(component)) {
    return;
  }
  XeraConfig_ResizeComponent(component, level);
  component->component.policy.fullyProvisioned = level->policy.fullyProvisioned;
  component->component.policy.objClass = level->objClass;
}

NUK_ReturnStatus EnterNode(XeraZobConfigNode* node, uint32_t depth, void* arg) {
  if (depth == 0) {
    return NUK_OK;
  }
  auto& walk = *static_cast<XeraPolicyWalk*>(arg);
  XeraConfigEvalLevel& level = walk.Level(depth);
  const NUK_ReturnStatus status = ShareOfParent(node, walk.Level(depth - 1), &level);
  if (status != NUK_OK) {
    XeraConfig_LogStepFailure(status);
    return status;
  }
  if (node->type == XeraZobNodeType::kComponent) {
    FinishComponent(node, &level);
  }
  return NUK_OK;
}

NUK_ReturnStatus LeaveNode(XeraZobConfigNode* /*node*/, uint32_t depth, void* arg) {
  static_cast<XeraPolicyWalk*>(arg)->Leave(depth);
  return NUK_OK;
}

}  // namespace

void XeraConfig_ApplyPolicy(MemPool* /*pool*/, const XeraConfigurationPolicy* policy, uint64_t addressSpace,
                            uint32_t objClass, XeraZobConfigNode* root, bool* changed) {
  XeraPolicyWalk walk(*policy, addressSpace);
  walk.Level(0).objClass = objClass;
  XeraZobWalkState state;
  XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst, EnterNode, LeaveNode, &walk);
  if (policy->disableReadCache != 0 && root != nullptr &&
      (root->type == XeraZobNodeType::kConfiguration || root->type == XeraZobNodeType::kConfigurationAlias)) {
    root->configuration.disableReadCache = 1;
  }
  if (changed != nullptr) {
    *changed = walk.Changed();
  }
}
