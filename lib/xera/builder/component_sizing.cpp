// Sizing single components: proportional reservations, and the members that stripe a component.

#include "builder/builder.h"
#include "builder/shares.h"
#include "policy_walk.h"

namespace {

// Callback of the walk below. It passes over interior nodes, witnesses and transient components,
// and its NUK_OK lets the walk go on.
NUK_ReturnStatus ReserveProportionally(XeraZobConfigNode* node, uint32_t /*depth*/, void* percentage) {
  if (node->type == XeraZobNodeType::kComponent && !XeraConfig_IsTransient(node)) {
    XeraConfig_EvalNode(node)->proportionalReservation =
        XeraConfig_PercentOf(*static_cast<const uint32_t*>(percentage), node->component.policy.addressSpace);
  }
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus XeraConfig_SetProportionalReservation(uint32_t percentage, XeraZobConfigNode* root) {
  XeraZobWalkState state;
  // The percentage travels by address, which holds because the walk is finished before this
  // parameter goes out of scope.
  return XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst, ReserveProportionally,
                                       nullptr, &percentage);
}

NUK_ReturnStatus XeraConfig_SizeStripeComponent(const XeraConfigurationPolicy* policy, uint64_t size,
                                                MemPool* /*pool*/, const XeraZobConfigNode* striped,
                                                uint64_t reservationFloor, uint32_t count, uint32_t position,
                                                XeraZobConfigNode* component) {
  // This also refuses a count of 0, which the share calculation must not be given.
  if (position >= count) {
    return NUK_BAD_PARAM;
  }
  const XeraComponentPolicy& whole = striped->component.policy;
  XeraComponentPolicy& member = component->component.policy;
  // Whole blocks are dealt in turn: 5 MiB over two members gives 3 MiB at position 0 and 2 MiB at
  // position 1.
  const uint64_t share = XeraConfig_StripeShareMiB(size, count, position);
  const uint64_t bound = reservationFloor > whole.capacity.low ? reservationFloor : whole.capacity.low;
  // With a bound of 10 MiB, an address space of 30 MiB and a share of 10 MiB, the percentage
  // rounds up to 34 and the member reserves 3.4 MiB, rounded up to a byte.
  const uint64_t low = XeraConfig_ShareOfBound(bound, whole.addressSpace, share);
  member.addressSpace = share;
  // A floor above the whole address space gives more than 100 percent, so the reservation is cut
  // to the share to keep low from passing high.
  member.capacity = {low < share ? low : share, share};
  member.fullyProvisioned = whole.fullyProvisioned;
  member.readCacheReservationPresent &= ~kExprMshPresent;
  member.readCacheReservation = XeraConfig_ReadCacheBytes(policy->cacheReservation, share);
  return NUK_OK;
}
