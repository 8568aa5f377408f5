// Whether one component of a policy fits on a disk.

#include <mutex>
#include <shared_mutex>

#include "placement_rules.h"
#include "xera_config_tree.h"
#include "xera_pxdb_handle.h"

namespace {

constexpr uint32_t kWholePercent = 100;

// Both comparisons are strict because the new component needs a place: 99 of 100 reserved passes,
// 100 of 100 does not. A maximum of 0 means no limit on a disk, but a full node.
bool NodeAndDiskHaveRoom(const PxdbObject& node, const PxdbDiskInfo& disk) {
  const TessrNodeUsage& usage = node.info.node.usage;
  return usage.maxComponents > usage.componentsReserved &&
         (disk.entry.maxComponents == 0 || disk.entry.maxComponents > disk.usage.numTotalComponents);
}

// The bytes that must stay free on the disk to keep it at most `maxFullnessPct` percent full, rounded up.
uint64_t FullnessLimit(const PxdbDiskInfo& disk, uint32_t maxFullnessPct) {
  const uint64_t capacity = Pxdb::HasDedup(disk)
                                ? std::min(disk.entry.physDiskCapacity, disk.entry.logicalCapacity)
                                : disk.entry.capacity;
  // The clamp makes 250 % count as 100 %; without it the unsigned subtraction would wrap.
  const uint32_t freePct = kWholePercent - std::min(maxFullnessPct, kWholePercent);
  // Capacity times 100 can exceed 64 bits, hence the wider product. Capacity 205 at 90 % gives
  // 2050, and (2050 + 99) / 100 = 21, which is 20.5 rounded up. The result is at most the
  // capacity, so the cast back loses nothing.
  const unsigned __int128 product = static_cast<unsigned __int128>(capacity) * freePct;
  return static_cast<uint64_t>((product + kWholePercent - 1) / kWholePercent);
}

bool FitsInSpace(const XeraComponentPolicy& policy, const PxdbDiskInfo& disk, uint32_t maxFullnessPct,
                 PxdbHandle* handle, PxdbFilterStats* stats) {
  const uint64_t size = policy.capacity.low;
  // Plus stops at the largest value, so a huge size cannot wrap round into a small need.
  const uint64_t need = Pxdb::Plus(size, XeraConfig_GetComponentOverhead(size));
  const uint64_t available = Pxdb::AvailableSpace(disk, handle);
  const uint64_t withSlack = Pxdb::Plus(need, kPxdbPlacementSlack);
  // The first test keeps the subtraction from wrapping. The space left over must exceed the limit,
  // so even a limit of 0 requires one spare byte.
  if (withSlack > available || available - withSlack <= FullnessLimit(disk, maxFullnessPct)) {
    Pxdb::Count(stats, &PxdbFilterStats::noSpace);
    if (stats != nullptr) {
      // The recorded need includes the overhead but not the slack.
      stats->lastNeed = need;
    }
    return false;
  }
  return true;
}

bool FitsInReadCache(uint64_t reservation, const PxdbObject& cacheDisk, PxdbFilterStats* stats) {
  const PxdbDiskInfo& cache = *cacheDisk.info.disk;
  if (cache.entry.isAllFlash != 0) {
    return true;  // An all-flash group has no read cache to reserve.
  }
  if (cacheDisk.health.healthFlags != 0) {
    Pxdb::Count(stats, &PxdbFilterStats::cacheDiskUnhealthy);
    return false;
  }
  // Guards the subtraction below, which needs the capacity to be above the reserved bytes. Used
  // bytes count only here: with 100 GiB, 70 used and none reserved, a reservation of 40 still
  // fits. A cache disk refused here raises no counter.
  if (cache.entry.capacity <= std::max(cache.status.capacityUsed, cache.usage.capacityReserved)) {
    return false;
  }
  if (reservation <= cache.entry.capacity - cache.usage.capacityReserved) {
    return true;
  }
  Pxdb::Count(stats, &PxdbFilterStats::noCacheSpace);
  return false;
}

}  // namespace

namespace Pxdb {

bool PolicyFits(PxdbHandle* handle, const XeraComponentPolicy& policy, const PxdbObject& node,
                const PxdbObject& disk, const PxdbObject* cacheDisk, uint32_t maxFullnessPct,
                PxdbFilterStats* stats) {
  const PxdbDiskInfo& info = *disk.info.disk;
  if (!NodeAndDiskHaveRoom(node, info)) {
    // A disk at its component limit is counted under nodeFull too.
    Count(stats, &PxdbFilterStats::nodeFull);
    return false;
  }
  if (!FitsInSpace(policy, info, maxFullnessPct, handle, stats)) {
    return false;
  }
  // The short circuit matters: without a reservation `cacheDisk` may be null and must not be
  // dereferenced.
  return policy.readCacheReservation == 0 || FitsInReadCache(policy.readCacheReservation, *cacheDisk, stats);
}

}  // namespace Pxdb

bool Pxdb_PolicyFilter(PxdbHandle* handle, const XeraComponentPolicy* policy, const PxdbObject* node,
                       const PxdbObject* disk, const PxdbObject* cacheDisk, uint32_t maxFullnessPct,
                       PxdbFilterStats* stats) {
  Pxdb::Require(handle != nullptr, __func__, "handle != NULL");
  Pxdb::Require(policy != nullptr, __func__, "policy != NULL");
  if (!Pxdb::IsNode(node) || !Pxdb::IsDisk(disk)) {
    return false;
  }
  if (policy->readCacheReservation != 0 && !Pxdb::IsDisk(cacheDisk)) {
    return false;
  }
  // This entry point locks for itself, whereas PxdbFilter_Policy relies on its caller's lock. The
  // rejections above raise no counter.
  const std::shared_lock lock(Pxdb_Lock(handle));
  return Pxdb::PolicyFits(handle, *policy, *node, *disk, cacheDisk, maxFullnessPct, stats);
}

bool PxdbFilter_Policy(PxdbHandle* handle, const PxdbObject* object, void* fit, PxdbFilterStats* stats,
                       const PxdbFilterEntry* /*entry*/) {
  // `fit` must point to a PxdbPolicyFilterArg whose policy is set; neither is checked.
  const auto& argument = *static_cast<const PxdbPolicyFilterArg*>(fit);
  if (!Pxdb::IsDisk(object)) {
    return false;
  }
  const PxdbObject* node = Pxdb::NodeOfDisk(handle, *object);
  if (node == nullptr) {
    return false;
  }
  const PxdbObject* cacheDisk = nullptr;
  if (argument.policy->readCacheReservation != 0) {
    cacheDisk = Pxdb::CacheDiskOf(handle, *object);
    if (cacheDisk == nullptr) {
      return false;
    }
  }
  return Pxdb::PolicyFits(handle, *argument.policy, *node, *object, cacheDisk, argument.maxFullnessPct,
                          stats);
}
