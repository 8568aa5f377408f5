// The leaves: a component holds a piece of the data on one disk; a witness only votes.

#include "base/uuid_format.h"
#include "builder/space_usage.h"
#include "eval_walk.h"
#include "evaluation/evaluate.h"
#include "pendra/hash_map.h"
#include "pendra/hostinfo.h"
#include "pendra/log.h"
#include "policy/uuid_list.h"
#include "xera_pxdb.h"

namespace {

// Evaluates the leaves of a configuration tree, turning a component or witness into the level that
// the rules above it fold. A component passes through filters in order: whether it is gone,
// whether its transience counts, then whether its state counts under the acceptance flags. One
// that passes records its disk, host and fault domain, and optionally adds its physical bytes to a
// map shared through the context. Being filtered out is a normal result, reported by marking the
// level unavailable while the status stays NUK_OK.
constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr char kAllFlash[] = "AllFlash";
constexpr char kHybrid[] = "Hybrid";

bool IsTransient(const XeraZobConfigNode* node) { return node->component.policy.transient != 0; }

// Whether a component in `state` counts under the acceptance flags, or is in a state that no rule knows.
enum class Counting { kCounts, kDoesNotCount, kUnknownState };

// Active counts whatever the flags say and Failed never does. The other known states each depend
// on one flag, so an absent component counts only with XERA_EVAL_ACCEPT_ABSENT.
Counting CountsInState(uint64_t state, uint32_t acceptFlags) {
  auto countsWith = [acceptFlags](uint32_t flag) {
    return (acceptFlags & flag) != 0 ? Counting::kCounts : Counting::kDoesNotCount;
  };
  switch (state) {
    case kXeraComponentUnset:
    case kXeraComponentNew:
      return countsWith(XERA_EVAL_ACCEPT_STATE_0_1);
    case kXeraComponentActive:
      return Counting::kCounts;
    case kXeraComponentAbsent:
      return countsWith(XERA_EVAL_ACCEPT_ABSENT);
    case kXeraComponentFailed:
      return Counting::kDoesNotCount;
    case kXeraComponentSyncing:
    case kXeraComponentResyncing:
      return countsWith(XERA_EVAL_ACCEPT_RESYNC);
    default:
      return Counting::kUnknownState;
  }
}

// Transient copies count only when asked for, or as members of a RAID_F set.
bool TransienceCounts(const XeraConfigEvalContext* context, const XeraZobConfigNode* node) {
  if (IsTransient(node)) {
    // A transient child of a RAID_F node passes even without the transient flag, so the parent
    // link has to be set for this to work.
    return (context->acceptFlags & XERA_EVAL_ACCEPT_TRANSIENT) != 0 ||
           (node->parent != nullptr && node->parent->type == XeraZobNodeType::kRaidF);
  }
  // XERA_EVAL_TRANSIENT_ONLY shuts out durable components; it does not by itself admit transient
  // ones.
  return (context->acceptFlags & XERA_EVAL_TRANSIENT_ONLY) == 0;
}

struct ObjectDeleter {
  void operator()(PxdbObject* object) const { Pxdb_FreePxdbObject(object); }
};
using ObjectPtr = std::unique_ptr<PxdbObject, ObjectDeleter>;

ObjectPtr LookUp(PxdbHandle* db, const XeraUuid& uuid, PxdbObjectType type, NUK_ReturnStatus* status) {
  PxdbObject* object = nullptr;
  *status = XeraConfig_LookupObject(db, uuid, type, &object);
  // The returned pointer owns the object, so it is freed on every way out of the caller. It is
  // empty when the lookup gave nothing, and the status tells why.
  return ObjectPtr(object);
}

void RecordPlacement(XeraConfigEvalContext* context, MemPool* pool, const XeraZobConfigNode* node,
                     const PxdbObject* disk, XeraConfigEvalLevel* level, XeraUuid* faultDomain) {
  const XeraComponentPolicy& attributes = node->component.policy;
  const XeraUuid& diskUuid = node->component.diskUuid;
  level->policy.capacity = attributes.capacity;
  level->policy.stripeWidth = 1;
  // A set that cannot grow only leaves the answer short of a disk.
  (void)XeraConfigUuidList_Add(pool, &level->disks, diskUuid);
  if (disk != nullptr && !disk->header.owner.IsNull()) {
    (void)XeraConfigUuidList_Add(pool, &level->hosts, disk->header.owner);
  }
  // The database's fault domain is preferred, and the one recorded in the component is the
  // fallback. The result also goes back to the caller, so the usage map is keyed by the same
  // domain that is listed here.
  if (XeraConfig_GetDiskFaultDomain(context->db, diskUuid, faultDomain) != NUK_OK) {
    *faultDomain = attributes.faultDomainId;
  }
  level->redundancy = 1;
  level->available = true;
  (void)XeraConfigUuidList_Add(pool, &level->faultDomains, *faultDomain);
}

// Replica consolidation adds up the physical bytes of the counted components per fault domain.
NUK_ReturnStatus AddFaultDomainUsage(XeraConfigEvalContext* context, XeraZobConfigNode* node,
                                     const XeraUuid& faultDomain, bool* skipRest) {
  uint64_t physical = 0;
  // An unknown size is not an error for the walk. The component's placement is already recorded by
  // now, but skipRest makes the caller leave before it sets read cache, tally and storage type.
  if (XeraConfig_GetPhysicalSize(context->db, node, &physical) != NUK_OK) {
    Warning("Can't find physical size for component");
    *skipRest = true;
    return NUK_OK;
  }
  // The map gives a pointer to the stored value, so later components add in place: 10 bytes and
  // then 5 in one domain leave 15. The first component of a domain creates the entry.
  auto* used = static_cast<uint64_t*>(HashMap_Get(context->fdUsage, &faultDomain));
  if (used != nullptr) {
    *used += physical;
    return NUK_OK;
  }
  return HashMap_Put(context->fdUsage, &faultDomain, &physical) ? NUK_OK : NUK_NO_MEMORY;
}

// The storage type is that of the disk group: its cache device says whether it is all flash.
void SetStorageType(PxdbHandle* db, const PxdbObject* disk, XeraConfigEvalLevel* level) {
  const XeraUuid& cacheDevice = disk->info.disk->entry.ssdUuid;
  NUK_ReturnStatus status = NUK_OK;
  const ObjectPtr cache = LookUp(db, cacheDevice, PxdbObjectDisk, &status);
  // Without the cache device the storage type stays unset, and the evaluation goes on.
  if (cache == nullptr) {
    Log("%s Could not find ssd " XERA_UUID_FORMAT " for disk " XERA_UUID_FORMAT "\n",
        "XeraConfigGetComponentPolicyFromDisk", XERA_UUID_ARGS(cacheDevice),
        XERA_UUID_ARGS(disk->header.uuid));
    return;
  }
  // These are static strings, so the level's storage type must never be freed; FillPolicy makes
  // the copy that callers own.
  level->policy.storageType =
      const_cast<char*>(cache->info.disk->entry.isAllFlash != 0 ? kAllFlash : kHybrid);
}

}  // namespace

// A failed component is gone at once, whatever the threshold. An absent one is gone once it has
// been absent long enough, except that a transient one never ages out.
bool XeraConfig_IsComponentGone(const XeraZobConfigNode* node, uint64_t goneAfterSeconds) {
  const XeraComponentPolicy& attributes = node->component.policy;
  if (attributes.componentState == kXeraComponentFailed) {
    return true;
  }
  if (attributes.componentState != kXeraComponentAbsent || IsTransient(node)) {
    return false;
  }
  if (goneAfterSeconds == kXeraEvalGoneAtOnce) {
    return true;
  }
  if (goneAfterSeconds == kXeraEvalNeverGone) {
    return false;
  }
  const int64_t now = Hostinfo_GetTimeOfDay() / kMicrosecondsPerSecond;
  const int64_t elapsed = now - static_cast<int64_t>(attributes.componentStateTS);
  // The sign is checked before the cast, since a timestamp in the future would otherwise turn into
  // a huge unsigned age. With a threshold of 3600, an age of 3599 is not yet gone and 3600 is.
  return elapsed > 0 && static_cast<uint64_t>(elapsed) >= goneAfterSeconds;
}

// Stricter than not being gone: an absent component stops being live immediately, even while its
// absence is still within the threshold.
bool XeraConfig_IsComponentLive(const XeraZobConfigNode* node) {
  const uint64_t state = node->component.policy.componentState;
  return state != kXeraComponentAbsent && state != kXeraComponentFailed;
}

NUK_ReturnStatus XeraConfigEval_Component(XeraConfigEvalContext* context, MemPool* pool,
                                          XeraZobConfigNode* node, XeraConfigEvalLevel* level) {
  const XeraComponentPolicy& attributes = node->component.policy;
  // Size is set ahead of the filters, so a component that does not count still reports its address
  // space.
  level->size = attributes.addressSpace;
  XeraConfig_EvalNode(node)->evalSize = attributes.addressSpace;
  if (XeraConfig_IsComponentGone(node, context->goneAfterSeconds) || !TransienceCounts(context, node)) {
    level->unavailable = true;
    return NUK_OK;
  }

  level->policy = {};
  NUK_ReturnStatus status = NUK_OK;
  const ObjectPtr disk = LookUp(context->db, node->component.diskUuid, PxdbObjectDisk, &status);
  // A disk that is missing or unhealthy leaves its components absent, whatever they last said.
  const uint64_t state = status == NUK_NOT_FOUND ? kXeraComponentAbsent : attributes.componentState;
  // Uses the adjusted state, so an active component whose disk is not found counts only if absent
  // ones are accepted.
  switch (CountsInState(state, context->acceptFlags)) {
    case Counting::kCounts:
      break;
    case Counting::kDoesNotCount:
      level->unavailable = true;
      return NUK_OK;
    case Counting::kUnknownState:
      Warning("Unexpected componentState %lu in component object " XERA_UUID_FORMAT "\n", state,
              XERA_UUID_ARGS(node->uuid));
      return NUK_OK;
  }

  XeraUuid faultDomain{};
  RecordPlacement(context, pool, node, disk.get(), level, &faultDomain);
  // The map exists only for replica consolidation; other evaluations leave it null and skip this
  // step.
  if (context->fdUsage != nullptr) {
    bool skipRest = false;
    status = AddFaultDomainUsage(context, node, faultDomain, &skipRest);
    if (status != NUK_OK || skipRest) {
      return status;
    }
  }
  level->readCacheBytes = attributes.readCacheReservation;
  level->tally = attributes.addressSpace;
  // An absent component can get this far when the flags accept it, but its disk is not consulted
  // for a storage type. The null check covers lookups that failed in some other way than not
  // found, where the recorded state still stands.
  if (state != kXeraComponentAbsent && disk != nullptr) {
    SetStorageType(context->db, disk.get(), level);
  }
  return NUK_OK;
}

// A witness contributes its disk and nothing else: it sets no size, redundancy or availability.
// Neither its state under the acceptance flags nor its disk's presence in the database is checked
// here.
NUK_ReturnStatus XeraConfigEval_Witness(XeraConfigEvalContext* context, MemPool* pool,
                                        XeraZobConfigNode* node, XeraConfigEvalLevel* level) {
  if (XeraConfig_IsComponentGone(node, context->goneAfterSeconds)) {
    level->unavailable = true;
    return NUK_OK;
  }
  const NUK_ReturnStatus status = XeraConfigUuidList_Add(pool, &level->disks, node->component.diskUuid);
  // A disk that is already listed is fine. Other failures end the evaluation, unlike in
  // RecordPlacement, where a list that cannot grow is tolerated.
  if (status != NUK_OK && status != NUK_EXISTS) {
    Warning("Failed to add witness disk to the list: %s\n", NUK_ReturnStatusToString(status));
    return status;
  }
  return NUK_OK;
}
