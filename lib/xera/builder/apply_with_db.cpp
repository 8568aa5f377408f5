// The second pass: a policy pushed down a tree that is already placed. Stripes keep their block sizes,
// concatenations are left alone, and with an update function each component's disks must have room for
// what it is to reserve.

#include <algorithm>

#include "base/uuid_format.h"
#include "builder/builder.h"
#include "builder/lookups.h"
#include "builder/shares.h"
#include "pendra/log.h"
#include "policy_walk.h"
#include "xera_pxdb_filters.h"

namespace {

// What the walk callbacks get through their untyped argument: one evaluation level per depth, and
// the caller's database and update function. With a null `update` the database is not used at all
// and may be null too.
struct DbUpdateWalk {
  XeraPolicyWalk levels;
  PxdbHandle* db;
  XeraConfigDbUpdateFn update;
};

// The values are unsigned, so a plain 5 - 8 would wrap to almost 2^64 and pass every space check.
uint64_t LessButNotBelowZero(uint64_t value, uint64_t taken) { return value > taken ? value - taken : 0; }

// Provisioning, checksum setting and class are not carried down in this pass, unlike the
// whole-level copy of the first one.
void TakeCopyShare(const XeraConfigEvalLevel& parent, uint32_t cacheReservation, XeraConfigEvalLevel* level) {
  level->size = parent.size;
  level->policy.capacity = parent.policy.capacity;
  level->policy.cacheReservation = cacheReservation;
}

// What the level of `node` takes from its parent's, by the parent's type. A concatenation's members, and
// so their subtrees, are marked unavailable and skipped; so are the children of a leaf.
NUK_ReturnStatus ShareOfParent(const XeraZobConfigNode* node, const XeraConfigEvalLevel& parentLevel,
                               XeraConfigEvalLevel* level) {
  const XeraZobConfigNode* parent = node->parent;
  // The parent has this child at least, so no count below is 0.
  const XeraChildPlace place = XeraConfig_PlaceOf(node);
  // Percentages apply to each level's own size, so they go down undivided whatever the parent's
  // type.
  level->proportionalCapacityLow = parentLevel.proportionalCapacityLow;
  level->proportionalCapacityHigh = parentLevel.proportionalCapacityHigh;
  switch (parent->type) {
    case XeraZobNodeType::kConfiguration:
    case XeraZobNodeType::kConfigurationAlias:
      TakeCopyShare(parentLevel, parentLevel.policy.cacheReservation, level);
      return NUK_OK;
    // Each copy holds all the data but only its part of the read cache. RAID_F members are treated
    // like mirrors here, while the first pass gives them no read cache.
    case XeraZobNodeType::kRaid1:
    case XeraZobNodeType::kRaidF:
      TakeCopyShare(parentLevel,
                    XeraConfig_SplitCacheReservation(parentLevel.policy.cacheReservation, place.count),
                    level);
      return NUK_OK;
    case XeraZobNodeType::kRaid0: {
      const uint64_t blockSize = parent->stripe.stripeBlockSize;
      // The size comes from the tree and is a divisor in the share, so 0 has to be refused before
      // it is used.
      if (blockSize == 0) {
        return NUK_BAD_PARAM;
      }
      level->size = XeraConfig_StripeShare(parentLevel.size, blockSize, place.count, place.position);
      level->policy.capacity.low =
          XeraConfig_ShareOfBound(parentLevel.policy.capacity.low, parentLevel.size, level->size);
      level->policy.capacity.high =
          XeraConfig_ShareOfBound(parentLevel.policy.capacity.high, parentLevel.size, level->size);
      level->policy.cacheReservation = parentLevel.policy.cacheReservation;
      return NUK_OK;
    }
    case XeraZobNodeType::kRaid5:
    case XeraZobNodeType::kRaid6: {
      const auto blockSize = static_cast<uint32_t>(parent->stripe.stripeBlockSize);
      const uint32_t parity = XeraConfig_ParityCount(parent->type);
      // The count less the parity is the number of data members per stripe, which must be at least
      // 1: a RAID_5 needs two members and a RAID_6 three.
      if (blockSize == 0 || place.count <= parity) {
        return NUK_BAD_PARAM;
      }
      const uint64_t size =
          XeraConfig_ParityShare(parentLevel.size, blockSize, place.count, parity, place.position);
      level->size = size;
      // The upper bound is capped first because the lower one is then capped by it. With a 4 MiB
      // object, bounds of 6 and 8 MiB and a 1 MiB member, the shares are 1.5 and 2 MiB, and both
      // end at 1 MiB.
      level->policy.capacity.high =
          std::min(XeraConfig_ShareOfBound(parentLevel.policy.capacity.high, parentLevel.size, size), size);
      level->policy.capacity.low =
          std::min(XeraConfig_ShareOfBound(parentLevel.policy.capacity.low, parentLevel.size, size),
                   level->policy.capacity.high);
      level->policy.cacheReservation = parentLevel.policy.cacheReservation;
      return NUK_OK;
    }
    case XeraZobNodeType::kConcatenation:
    default:
      // The mark is paired with NUK_OK because an error would end the walk, and the rest of the
      // tree would go without its update.
      level->unavailable = true;
      return NUK_OK;
  }
}

// Whether the disk and its cache disk have room for the component's new reservations, and the disk can
// take it; then the update function's answer.
NUK_ReturnStatus CheckDiskSpace(const DbUpdateWalk& walk, const PxdbObject& disk,
                                XeraZobConfigNode* component) {
  const PxdbDiskInfo& info = *disk.info.disk;
  XeraConfigObjectPtr cacheDisk;
  if (NUK_ReturnStatus status =
          XeraConfig_CopyObject(walk.db, info.entry.ssdUuid, PxdbObjectDisk, &cacheDisk);
      status != NUK_OK) {
    Warning("Failed to retrieve the SSD entry for disk" XERA_UUID_FORMAT "\n",
            XERA_UUID_ARGS(disk.header.uuid));
    return status;
  }
  // An overfull disk has no room at all, rather than nearly all there is.
  uint64_t free = LessButNotBelowZero(info.entry.capacity,
                                      std::max(info.status.capacityUsed, info.usage.capacityReserved));
  // A deduplicating disk can run out of physical space before its logical space is used up, so the
  // smaller remainder counts: 100 free logical and 40 free physical bytes leave 40.
  if (info.entry.dedupScope != 0) {
    free = std::min(free, LessButNotBelowZero(info.entry.physDiskCapacity, info.status.physDiskCapacityUsed));
  }
  // The caller has already resized the component, so these are its new reservations. They are
  // compared in full, not as growth over the old ones, and an exact fit is enough.
  const XeraComponentPolicy& wanted = component->component.policy;
  if (free < wanted.capacity.low) {
    Warning("Disk" XERA_UUID_FORMAT " doesn't have enough space for capacity reservation \n",
            XERA_UUID_ARGS(disk.header.uuid));
    Warning("Available capacity is %lu and required is %lu", free, wanted.capacity.low);
    return NUK_FAILURE;
  }
  const PxdbDiskInfo& cache = *cacheDisk->info.disk;
  const uint64_t freeCache = LessButNotBelowZero(cache.entry.capacity, cache.usage.capacityReserved);
  // An all-flash cache disk is exempt from the read-cache check.
  if (cache.entry.isAllFlash == 0 && freeCache < wanted.readCacheReservation) {
    Warning("SSD " XERA_UUID_FORMAT
            " does not have enough space to support the cache           reservation changes",
            XERA_UUID_ARGS(cacheDisk->header.uuid));
    Warning("Available SSD space is %lu and required is %lu", freeCache, wanted.readCacheReservation);
    return NUK_FAILURE;
  }
  if (!Pxdb_IsDiskUsable(walk.db, &disk, 0)) {
    Warning("Disk" XERA_UUID_FORMAT " is currently unavailable", XERA_UUID_ARGS(disk.header.uuid));
    return NUK_NOT_FOUND;
  }
  // Reached only when every check has passed; any other answer than NUK_OK from the function ends
  // the walk.
  return walk.update(component, walk.db, XeraConfigDbUpdatePhase::kAfterSpaceCheck);
}

// With an update function the order is fixed: find the disk, call the function while the component
// still has its old reservations, resize, check the space, and call the function again with the
// new ones. A missing disk thus stops the walk before the component or the function is touched. A
// failure after the resize leaves the new values in the component.
NUK_ReturnStatus ResizePlacedComponent(const DbUpdateWalk& walk, XeraZobConfigNode* component,
                                       XeraConfigEvalLevel* level) {
  if (walk.update == nullptr) {
    XeraConfig_ResizeComponent(component, level);
    return NUK_OK;
  }
  XeraConfigObjectPtr disk;
  NUK_ReturnStatus status =
      XeraConfig_CopyObject(walk.db, component->component.diskUuid, PxdbObjectDisk, &disk);
  if (status != NUK_OK) {
    Warning("Failed to retrieve the disk entry for component" XERA_UUID_FORMAT "\n",
            XERA_UUID_ARGS(component->component.diskUuid));
    return status;
  }
  status = walk.update(component, walk.db, XeraConfigDbUpdatePhase::kBeforeResize);
  if (status != NUK_OK) {
    Warning("PRAXConfigDbUpdate returned with status: %s", NUK_ReturnStatusToString(status));
    return status;
  }
  XeraConfig_ResizeComponent(component, level);
  return CheckDiskSpace(walk, *disk, component);
}

NUK_ReturnStatus EnterNode(XeraZobConfigNode* node, uint32_t depth, void* arg) {
  // The root's level was filled from the policy when the walk was set up, and depth - 1 would wrap
  // here. A root that is itself a component is therefore not sized.
  if (depth == 0) {
    return NUK_OK;
  }
  auto& walk = *static_cast<DbUpdateWalk*>(arg);
  XeraConfigEvalLevel& level = walk.levels.Level(depth);
  const XeraConfigEvalLevel& parentLevel = walk.levels.Level(depth - 1);
  // Set afresh for each node, as siblings use the same level: a mark left by a concatenation's
  // member must not hide a later node at that depth, while the subtree below a marked node has to
  // inherit it.
  level.unavailable = parentLevel.unavailable;
  if (level.unavailable) {
    return NUK_OK;
  }
  if (const NUK_ReturnStatus status = ShareOfParent(node, parentLevel, &level); status != NUK_OK) {
    XeraConfig_LogStepFailure(status);
    return status;
  }
  // The mark is tested again because ShareOfParent may just have set it. Inner nodes are done at
  // this point, since their level only serves their children.
  if (level.unavailable || node->type != XeraZobNodeType::kComponent || XeraConfig_IsTransient(node)) {
    return NUK_OK;
  }
  return ResizePlacedComponent(walk, node, &level);
}

NUK_ReturnStatus LeaveNode(XeraZobConfigNode* /*node*/, uint32_t depth, void* arg) {
  static_cast<DbUpdateWalk*>(arg)->levels.Leave(depth);
  return NUK_OK;
}

}  // namespace

// The walk's status is not handed back: a failure shows in the log, and `changed` still tells
// whether anything moved before it. `policy` must not be null, but `changed` may be.
void XeraConfig_ApplyPolicyWithDbUpdate(MemPool* /*pool*/, PxdbHandle* db,
                                        const XeraConfigurationPolicy* policy, uint64_t addressSpace,
                                        XeraZobConfigNode* root, bool* changed, XeraConfigDbUpdateFn update) {
  DbUpdateWalk walk{XeraPolicyWalk(*policy, addressSpace), db, update};
  XeraZobWalkState state;
  XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst, EnterNode, LeaveNode, &walk);
  if (changed != nullptr) {
    *changed = walk.levels.Changed();
  }
}
