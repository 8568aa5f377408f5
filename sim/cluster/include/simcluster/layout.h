#pragma once

// The data layout of a simulated object: a small tree of plain values that becomes the object's
// configuration tree (a Configuration over the layout's root). Leaves name their disk; the cluster fills
// in what it knows of that disk (its node as owner and fault domain) where a leaf leaves it zero.

#include <cstdint>
#include <vector>

#include "base/uuid.h"
#include "xera_config_node.h"

namespace SimCluster {

// A live, synchronised member, as the evaluator counts it ("state 5").
inline constexpr uint64_t kComponentActive = 5;
// Absent (the evaluators' "state 6") and gone for good ("state 9").
inline constexpr uint64_t kComponentAbsent = 6;
inline constexpr uint64_t kComponentDegraded = 9;
// Being brought up to date ("state 12").
inline constexpr uint64_t kComponentResyncing = 12;

inline constexpr uint64_t kDefaultStripeBlockSize = 1ull << 20;

struct Layout {
  XeraZobNodeType type = XeraZobNodeType::kComponent;
  std::vector<Layout> children;

  // Stripes (RAID_0, RAID_5, RAID_6) and mirrors.
  uint64_t stripeBlockSize = kDefaultStripeBlockSize;
  uint32_t scope = 0;

  // Components and witnesses; uuid also names a RAID_F. A zero uuid takes a fresh one.
  XeraUuid uuid{};
  XeraUuid disk{};
  uint64_t size = 0;  // Address space and capacity (both bounds); Witness() gives 0.
  uint64_t readCacheReservation = 0;
  uint64_t componentState = kComponentActive;
  uint64_t componentStateTS = 0;
  uint32_t votes = 1;
  uint32_t membershipState = 0;
  bool transient = false;
  XeraUuid faultDomain{};  // Zero: that of the disk's node.
  XeraUuid owner{};        // Zero: the disk's node.
};

Layout Component(const XeraUuid& disk, uint64_t size);
Layout Witness(const XeraUuid& disk);
Layout Raid1(std::vector<Layout> children);
Layout Raid0(std::vector<Layout> children, uint64_t stripeBlockSize = kDefaultStripeBlockSize);
Layout Raid5(std::vector<Layout> children, uint64_t stripeBlockSize = kDefaultStripeBlockSize);
Layout Raid6(std::vector<Layout> children, uint64_t stripeBlockSize = kDefaultStripeBlockSize);
Layout RaidF(std::vector<Layout> children);
Layout Concatenation(std::vector<Layout> children);

// The Components and Witnesses of a layout, in tree order.
std::vector<const Layout*> Leaves(const Layout& layout);

}  // namespace SimCluster
