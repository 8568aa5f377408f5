// An object's space figures from what its tree and its components say.
//
// The object needs its data and the redundancy that its policy asks for; what the components hold goes
// first to the data, then to the redundancy, and the rest is excess. Witnesses only add to the redundancy.

#include "space_figures.h"

#include <strings.h>
#include <cstring>

namespace {

// A replica preference that trades redundancy for space: parity in place of copies.
inline constexpr char kCapacityPreference[] = "Capacity";

uint64_t DivideRoundingUp(uint64_t value, uint64_t divisor) {
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}

// One figure's overhead and excess: what the components hold is what the data needs first, then its
// redundancy, then excess.
void Apportion(uint64_t held, uint64_t* figure, uint64_t* overhead, uint64_t* excess) {
  if (held < *figure) {
    *figure = held;
    *overhead = 0;
    *excess = 0;
  } else if (held < *overhead + *figure) {
    *overhead = held - *figure;
    *excess = 0;
  } else {
    *excess = held - *figure - *overhead;
  }
}

}  // namespace

bool Compliance_PrefersCapacity(const XeraConfigurationPolicy& expected) {
  const char* preference = expected.replicaPreference != nullptr ? expected.replicaPreference : "";
  return XeraPolicy_IsPresent(expected.replicaPreferenceFlags) &&
         strncasecmp(preference, kCapacityPreference, std::strlen(kCapacityPreference)) == 0;
}

XeraObjectSpaceUsage Compliance_ApportionSpace(const SpaceInputs& in) {
  XeraObjectSpaceUsage usage{};
  usage.used = in.object.used;
  usage.adjustedUsed = in.object.adjustedUsed;
  usage.reserved = in.object.reserved;
  const uint32_t copies = (in.hostFailures + 1) * (in.subFailures + 1);
  usage.totalAddressSpace = copies * in.addressSpace;

  auto overheadOf = [&in, copies](uint64_t figure) -> uint64_t {
    if (in.prefersCapacity && in.dataParts != 0) {
      // Parity: p parity parts over N data parts, in m mirrored copies.
      const bool mirroredParity = in.subFailures >= 1;
      const uint64_t mirrors = mirroredParity ? in.hostFailures + 1 : 1;
      const uint64_t parity = mirroredParity ? in.subFailures : in.hostFailures;
      return mirrors * DivideRoundingUp(parity * figure, in.dataParts) + (mirrors - 1) * figure;
    }
    return (copies - 1) * figure;
  };
  usage.overheadUsed = overheadOf(usage.used);
  usage.overheadAdjustedUsed = overheadOf(usage.adjustedUsed);
  usage.overheadReserved = overheadOf(usage.reserved);

  Figures held = in.sums.others;
  held.Add(in.sums.transient);
  Apportion(held.used, &usage.used, &usage.overheadUsed, &usage.excessUsed);
  Apportion(held.adjustedUsed, &usage.adjustedUsed, &usage.overheadAdjustedUsed, &usage.excessAdjustedUsed);
  Apportion(held.reserved, &usage.reserved, &usage.overheadReserved, &usage.excessReserved);

  usage.overheadUsed += in.sums.witnesses.used;
  usage.overheadAdjustedUsed += in.sums.witnesses.adjustedUsed;
  usage.overheadReserved += in.sums.witnesses.reserved;
  return usage;
}
