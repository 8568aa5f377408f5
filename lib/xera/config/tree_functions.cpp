// Small questions about trees that several users of them ask.

#include "xera_config_tree.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// Components are laid out in units of this size.
constexpr uint64_t kComponentUnit = 4 * kMiB;

// The overhead of even the largest size fits in 64 bits, but its intermediate sums do not; they are
// worked out wider so that they cannot wrap.
using Wide = unsigned __int128;

Wide RoundUpToUnit(Wide size) { return (size + kComponentUnit - 1) / kComponentUnit * kComponentUnit; }

}  // namespace

uint32_t XeraConfig_CountChildren(const XeraListLinks* children) {
  uint32_t count = 0;
  for (const XeraListLinks* link = children->next; link != children; link = link->next) {
    count++;
  }
  return count;
}

// The size in whole units and one more; a percent of that on top; a percent of the sum and a last
// unit beyond that. Every percent is rounded down before it is rounded up to whole units.
uint64_t XeraConfig_GetComponentOverhead(uint64_t size) {
  const Wide withHeader = RoundUpToUnit(size) + kComponentUnit;
  const Wide withBookkeeping = withHeader + RoundUpToUnit(withHeader / 100);
  return static_cast<uint64_t>(withBookkeeping - size + RoundUpToUnit(withBookkeeping / 100) +
                               kComponentUnit);
}
