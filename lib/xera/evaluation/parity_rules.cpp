// RAID_5 and RAID_6: parity groups whose data stays readable while at most one or two members are missing.

#include <algorithm>

#include "eval_walk.h"
#include "fold_steps.h"
#include "pendra/log.h"

namespace {

constexpr uint32_t kRaid5Parity = 1;
constexpr uint32_t kRaid6Parity = 2;

// The reservations are worked out wider than 64 bits, so that a large reservation cannot wrap; only the
// rounding, which is upward at every step, shapes the result.
using Wide = unsigned __int128;

Wide DivideUp(Wide dividend, Wide divisor) { return (dividend + divisor - 1) / divisor; }

uint64_t Narrow(Wide value) { return value > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(value); }

// The data that a group of `dataMembers` + `parity` members of block size `block` holds in `physical` bytes.
// Parity rotates over the members, so a last partial stripe holds less data than its length.
struct ParityLayout {
  uint32_t parity;
  uint8_t dataMembers;
  uint32_t block;

  // False when the stripe length or the bound of a partial stripe does not fit the 32 bits it is kept in.
  bool Fits() const {
    const uint64_t stripe = uint64_t{dataMembers + parity} * block;
    return stripe != 0 && stripe <= UINT32_MAX && uint64_t{parity + 1} * block <= UINT32_MAX;
  }

  uint64_t LogicalSize(uint64_t physical) const {
    const uint32_t stripe = (dataMembers + parity) * block;
    const uint32_t partialBound = (parity + 1) * block;
    const uint64_t stripes = physical / stripe;
    const uint64_t rest = physical % stripe;
    const uint64_t partial = rest < partialBound ? rest / (parity + 1) : rest - uint64_t{parity} * block;
    return uint64_t{dataMembers} * block * stripes + partial;
  }
};

// Scales a reservation of the physical bytes `physical` to the logical `logical`, in percent.
uint64_t ScaleBound(uint64_t bound, uint64_t physical, uint64_t logical) {
  return Narrow(DivideUp(DivideUp(Wide{bound} * 100, physical) * logical, 100));
}

// The same in parts per million of a percent, as the read cache has always been reckoned.
uint64_t ScaleReadCache(uint64_t bytes, uint64_t physical, uint64_t logical) {
  return Narrow(DivideUp(DivideUp(DivideUp(Wide{bytes} * 1000000, physical) * logical, 100), 10000));
}

void ScaleReservations(XeraZobConfigNode* node, XeraConfigEvalLevel* level) {
  XeraZobEvalNode* evalNode = XeraConfig_EvalNode(node);
  const uint64_t physical = evalNode->evalSize;
  if (physical != 0) {
    level->readCacheBytes = ScaleReadCache(level->readCacheBytes, physical, level->size);
    level->policy.capacity.low = ScaleBound(level->policy.capacity.low, physical, level->size);
    level->policy.capacity.high = ScaleBound(level->policy.capacity.high, physical, level->size);
  }
  evalNode->evalSize = level->size;
}

void SetFailures(uint32_t scope, bool knownScope, uint32_t failures, XeraConfigurationPolicy* policy) {
  policy->hostFailuresToTolerate = 0;
  policy->subFailuresToTolerate = 0;
  if (!knownScope) {
    return;
  }
  if (scope == static_cast<uint32_t>(XeraEvalScope::kSubFailures)) {
    policy->subFailuresToTolerate = failures;
  } else {
    policy->hostFailuresToTolerate = failures;
  }
}

}  // namespace

NUK_ReturnStatus XeraConfigFold_ParityRaid(MemPool* pool, XeraZobConfigNode* parent, XeraZobConfigNode* child,
                                           XeraConfigEvalLevel* childLevel,
                                           XeraConfigEvalLevel* parentLevel) {
  if (const NUK_ReturnStatus added = XeraEval_AddStripeMember(parent, childLevel, parentLevel);
      added != NUK_OK) {
    return added;
  }
  parentLevel->readCacheBytes += childLevel->readCacheBytes;
  uint64Range& capacity = parentLevel->policy.capacity;
  const uint64_t summedHigh = capacity.high + childLevel->policy.capacity.high;
  capacity.low += childLevel->policy.capacity.low;
  capacity.high = std::max(summedHigh, capacity.low);

  const uint16_t slotIndex = parentLevel->childCount;
  parentLevel->childAvailable[slotIndex] = childLevel->available;
  parentLevel->childRedundancy[slotIndex] = 0;
  parentLevel->childCount = slotIndex + 1;
  if (childLevel->unavailable || childLevel->redundancy == 0) {
    return NUK_OK;
  }

  uint32_t& stripeWidth = parentLevel->policy.stripeWidth;
  const uint32_t childWidth = childLevel->policy.stripeWidth;
  stripeWidth = XeraConfig_FirstChild(parent) == child || stripeWidth == 0
                    ? childWidth
                    : std::min(stripeWidth, childWidth);
  XeraEval_MergeStorageType(childLevel, parentLevel);
  if (XeraEval_Overlaps(parent->stripe.scope, childLevel, parentLevel)) {
    childLevel->redundant = true;
    parentLevel->redundant = true;
  } else {
    parentLevel->redundant = parentLevel->redundant || childLevel->redundant;
    parentLevel->childRedundancy[slotIndex] = static_cast<uint8_t>(childLevel->redundancy);
  }
  XeraEval_TakeChildSets(pool, childLevel, parentLevel);
  return NUK_OK;
}

NUK_ReturnStatus XeraConfigEval_ParityRaid(XeraZobConfigNode* node, XeraConfigEvalLevel* level,
                                           uint32_t parity) {
  const ParityLayout layout{parity, static_cast<uint8_t>(XeraEval_ChildCount(node) - parity),
                            static_cast<uint32_t>(node->stripe.stripeBlockSize)};
  if (layout.Fits()) {
    level->size = layout.LogicalSize(level->size);
  } else {
    // No stripe length can be had from this block size; the members' sum stands for the size.
    Warning("Malformed tree.  RAID%d node with %u members cannot stripe blocks of %lu bytes\n",
            parity == kRaid5Parity ? 5 : 6, XeraEval_ChildCount(node), node->stripe.stripeBlockSize);
    level->wellFormed = false;
  }
  ScaleReservations(node, level);

  const uint16_t count = level->childCount;
  std::sort(level->childAvailable.begin(), level->childAvailable.begin() + count);
  level->available = parity < count && level->childAvailable[parity];

  std::sort(level->childRedundancy.begin(), level->childRedundancy.begin() + count);
  const auto* firstEntries = level->childRedundancy.begin();
  level->redundancy += static_cast<int32_t>(std::count_if(
      firstEntries, firstEntries + parity + 1, [](uint8_t redundancy) { return redundancy != 0; }));

  if (level->available) {
    level->redundancy = std::max(level->redundancy, 1);
  }
  const uint32_t failures = static_cast<uint32_t>(std::max(level->redundancy - 1, 0));
  level->childCount = 0;
  const bool knownScope = XeraEval_CheckScope(node->stripe.scope, true, level);
  SetFailures(node->stripe.scope, knownScope, failures, &level->policy);
  level->unavailable = !level->available;
  return NUK_OK;
}

NUK_ReturnStatus XeraConfigEval_Raid5(XeraConfigEvalContext* /*context*/, MemPool* /*pool*/,
                                      XeraZobConfigNode* node, XeraConfigEvalLevel* level) {
  return XeraConfigEval_ParityRaid(node, level, kRaid5Parity);
}

NUK_ReturnStatus XeraConfigEval_Raid6(XeraConfigEvalContext* /*context*/, MemPool* /*pool*/,
                                      XeraZobConfigNode* node, XeraConfigEvalLevel* level) {
  return XeraConfigEval_ParityRaid(node, level, kRaid6Parity);
}
