// The what-if decommission query: what taking one host out of the cluster would do to the objects placed
// on it, in each of the three modes. The model works over a copy of the compliance library's placement
// database, so that the host's disks can be taken away without touching the database others read.
//
// The model it follows is described in xeralib/what_if.h.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <unordered_set>
#include <vector>

#include "fault_injection.h"
#include "pendra/mem_pool.h"
#include "tessr_entry.h"
#include "tessr_lib.h"
#include "xera_compliance.h"
#include "xera_config_eval.h"
#include "xera_pxdb.h"
#include "xera_pxdb_store.h"
#include "xera_pxdb_tessr.h"
#include "xeralib/what_if.h"

namespace {

// Components count when active or new; resyncing and absent ones hold no copy to rely on.
constexpr uint32_t kCounted = XERA_EVAL_ACTIVE | XERA_EVAL_ACCEPT_STATE_0_1;
constexpr uint32_t kDiskAndNodeBits = Pxdb_TypeBit(PxdbObjectDisk) | Pxdb_TypeBit(PxdbObjectNode);

struct HandleDeleter {
  void operator()(PxdbHandle* handle) const { Pxdb_Destroy(handle); }
};
using HandlePtr = std::unique_ptr<PxdbHandle, HandleDeleter>;

struct ObjectDeleter {
  void operator()(PxdbObject* object) const { Pxdb_FreePxdbObject(object); }
};
using ObjectPtr = std::unique_ptr<PxdbObject, ObjectDeleter>;

NUK_ReturnStatus NewHandle(HandlePtr& handle) {
  PxdbHandle* raw = nullptr;
  const NUK_ReturnStatus status =
      Pxdb_Create(&raw, kPxdbHandleOnDeliveringThread, nullptr, nullptr, nullptr, nullptr);
  handle.reset(raw);
  return status;
}

// A disk that could take a moved component.
struct Target {
  XeraUuid disk;
  XeraUuid host;
  uint64_t free;
};

// One component of the decommissioned host's.
struct Move {
  size_t object;  // Index into the objects.
  uint64_t bytes;
};

// What the model knows of one object.
struct ObjectFacts {
  XeraUuid uuid;
  bool losesAccess = false;
  bool losesCompliance = false;
  std::vector<uint64_t> componentsOnHost;  // Their address spaces.
  std::set<XeraUuid> otherHosts;           // Hosts of its components that stay.
};

// The hosts and disks of the cluster, and a second copy without the decommissioned host's disks.
struct Cluster {
  HandlePtr now;
  HandlePtr after;
  XeraUuid host;
  std::vector<Target> targets;  // Usable capacity disks of the other hosts.
};

bool NodeDecommissioning(PxdbHandle* db, const XeraUuid& node) {
  const PxdbObject* object = nullptr;
  if (Pxdb_RetrieveEntryReadOnly(db, &node, &object) != NUK_OK || object->header.type != PxdbObjectNode) {
    return true;  // A disk whose host is unknown takes nothing.
  }
  const uint32_t state = object->info.node.decomState.decomState;
  return state != 0 && state != kPxdbNoDecomState;
}

struct Snapshot {
  Cluster* cluster;
  std::vector<XeraUuid> hostDisks;
};

void NoteDisk(const XeraUuid* /*key*/, PxdbObject** stored, void* context) {
  auto* snapshot = static_cast<Snapshot*>(context);
  const PxdbObject* object = *stored;
  if (object->header.type != PxdbObjectDisk) {
    return;
  }
  Cluster& cluster = *snapshot->cluster;
  if (object->header.owner == cluster.host) {
    snapshot->hostDisks.push_back(object->header.uuid);
    return;
  }
  const PxdbDiskInfo& disk = *object->info.disk;
  const bool capacityDisk = disk.entry.isSsd == 0 && disk.uRev != kPxdbNoRevision;  // Room known.
  const bool healthy = object->health.healthFlags == 0;  // kPxdbHealthNoEntry and every fault count against.
  if (!capacityDisk || !healthy || NodeDecommissioning(cluster.now.get(), object->header.owner)) {
    return;
  }
  const uint64_t reserved = disk.usage.capacityReserved;
  const uint64_t free = disk.entry.capacity > reserved ? disk.entry.capacity - reserved : 0;
  cluster.targets.push_back({object->header.uuid, object->header.owner, free});
}

NUK_ReturnStatus TakeCluster(PxdbHandle* database, const XeraUuid& host, Cluster& cluster) {
  cluster.host = host;
  NUK_ReturnStatus status = NewHandle(cluster.now);
  if (status == NUK_OK) {
    status = Pxdb_Clone(database, cluster.now.get(), kDiskAndNodeBits);
  }
  if (status == NUK_OK) {
    status = NewHandle(cluster.after);
  }
  if (status == NUK_OK) {
    status = Pxdb_Clone(cluster.now.get(), cluster.after.get(), kDiskAndNodeBits);
  }
  if (status != NUK_OK) {
    return status;
  }
  // Free space is followed only by the periodic refresh, so each disk's usage is read afresh.
  std::vector<XeraUuid> disks;
  Pxdb_ForEachEntry(
      cluster.now.get(),
      [](const XeraUuid* key, PxdbObject** stored, void* list) {
        if ((*stored)->header.type == PxdbObjectDisk) {
          static_cast<std::vector<XeraUuid>*>(list)->push_back(*key);
        }
      },
      &disks);
  for (const XeraUuid& disk : disks) {
    (void)Pxdb_RefreshEntry(cluster.now.get(), &disk);
  }
  Snapshot snapshot{&cluster, {}};
  Pxdb_ForEachEntry(cluster.now.get(), NoteDisk, &snapshot);
  for (const XeraUuid& disk : snapshot.hostDisks) {
    (void)Pxdb_DeleteEntry(cluster.after.get(), &disk);
  }
  (void)Pxdb_DeleteEntry(cluster.after.get(), &host);
  return NUK_OK;
}

// The UUIDs of every object in the directory, each once, in the order first found.
NUK_ReturnStatus ListObjects(std::vector<XeraUuid>& objects) {
  struct Listing {
    std::vector<XeraUuid>& objects;
    std::unordered_set<XeraUuid> seen;
  } listing{objects, {}};
  TESSRQuery query{};
  query.type = static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT);
  query.flags = kTessrQueryAnyOwner | kTessrQueryAnyUuid | kTessrQueryAnyRevision;
  TESSREntryHeader header{};
  const NUK_ReturnStatus status = TESSR_ForEachEntry(
      &query,
      [](void* context, void* entry, uint32_t length, uint32_t /*reserved*/) -> NUK_ReturnStatus {
        if (length >= sizeof(TESSREntryHeader)) {
          TESSREntryHeader found{};
          std::memcpy(&found, entry, sizeof found);
          auto& listing = *static_cast<Listing*>(context);
          // No object lives under the null UUID; an entry there is a faulty write and cannot be read.
          if (!found.uuid.IsNull() && listing.seen.insert(found.uuid).second) {
            listing.objects.push_back(found.uuid);
          }
        }
        return NUK_OK;
      },
      &listing, 0, &header, sizeof header);
  return status == NUK_NOT_FOUND ? NUK_OK : status;
}

struct Leaves {
  PxdbHandle* db;
  const XeraUuid* host;
  ObjectFacts* facts;
};

NUK_ReturnStatus NoteLeaf(XeraZobConfigNode* node, uint32_t /*depth*/, void* argument) {
  if (node->type != XeraZobNodeType::kComponent && node->type != XeraZobNodeType::kWitness) {
    return NUK_OK;
  }
  auto* leaves = static_cast<Leaves*>(argument);
  const PxdbObject* disk = nullptr;
  const bool known = Pxdb_RetrieveEntryReadOnly(leaves->db, &node->component.diskUuid, &disk) == NUK_OK;
  const XeraUuid owner = known ? disk->header.owner : node->component.policy.ownerId;
  if (owner == *leaves->host) {
    leaves->facts->componentsOnHost.push_back(node->component.policy.addressSpace);
  } else {
    leaves->facts->otherHosts.insert(owner);
  }
  return NUK_OK;
}

// The host failures that the tree tolerates with the disks of `db`; false when it cannot be evaluated.
bool Tolerates(PxdbHandle* db, MemPool* pool, XeraZobConfigNode* root, uint32_t& failures) {
  XeraConfigurationPolicy delivered{};
  const NUK_ReturnStatus status =
      XeraConfig_EvaluateTree(db, pool, kXeraEvalNeverGone, kCounted, root, true, &delivered, nullptr,
                              nullptr, nullptr, nullptr, nullptr);
  pool->Free(delivered.affinity.uuids);
  pool->Free(const_cast<char*>(delivered.storageType));
  failures = delivered.hostFailuresToTolerate;
  return status == NUK_OK;
}

// The object's facts; false for an object that cannot be read, which the model passes over.
bool Study(PxdbHandle* database, Cluster& cluster, MemPool* pool, const XeraUuid& uuid, ObjectFacts& facts) {
  PxdbObject* raw = nullptr;
  if (Pxdb_RetrieveNonSubscribedEntry(database, PxdbObjectComposite, &uuid, &raw) != NUK_OK) {
    return false;
  }
  const ObjectPtr object(raw);
  XeraZobConfigNode* root = object->info.composite->config;
  if (root == nullptr) {
    return false;
  }
  facts.uuid = uuid;
  Leaves leaves{cluster.now.get(), &cluster.host, &facts};
  XeraZobWalkState walk;
  if (XERAZOB_TraverseConfiguration(&walk, root, XeraZobWalkOrder::kDepthFirst, NoteLeaf, nullptr, &leaves) !=
      NUK_OK) {
    return false;
  }
  if (facts.componentsOnHost.empty()) {
    return true;
  }
  const bool accessibleNow =
      XeraConfig_IsTreeAccessible(cluster.now.get(), pool, kXeraEvalNeverGone, kCounted, root) != 0;
  const bool accessibleAfter =
      XeraConfig_IsTreeAccessible(cluster.after.get(), pool, kXeraEvalNeverGone, kCounted, root) != 0;
  facts.losesAccess = accessibleNow && !accessibleAfter;
  if (accessibleNow && accessibleAfter) {
    const uint32_t required = object->info.composite->policy.hostFailuresToTolerate;
    uint32_t before = 0;
    uint32_t after = 0;
    facts.losesCompliance = Tolerates(cluster.now.get(), pool, root, before) &&
                            Tolerates(cluster.after.get(), pool, root, after) && before >= required &&
                            after < required;
  }
  return true;
}

// Sums of address spaces read from the directory: a wrapped sum could read as "nothing left to place".
uint64_t AddBytes(uint64_t sum, uint64_t bytes) {
  return bytes > UINT64_MAX - sum ? UINT64_MAX : sum + bytes;
}

// Where the moves of one mode go.
struct Placement {
  bool noHost = false;  // A component of an object that would become inaccessible has no host to go to.
  uint64_t unplaced = 0;
  uint64_t placed = 0;
};

Placement Place(const std::vector<ObjectFacts>& objects, const std::vector<Move>& moves,
                std::vector<Target> targets) {
  Placement placement;
  std::vector<std::set<XeraUuid>> hostsUsed(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    hostsUsed[i] = objects[i].otherHosts;
  }
  std::vector<Move> order = moves;
  std::stable_sort(order.begin(), order.end(),
                   [](const Move& a, const Move& b) { return a.bytes > b.bytes; });
  for (const Move& move : order) {
    std::set<XeraUuid>& used = hostsUsed[move.object];
    Target* best = nullptr;
    bool anyHost = false;
    for (Target& target : targets) {
      if (used.count(target.host) != 0) {
        continue;
      }
      anyHost = true;
      if (target.free >= move.bytes && (best == nullptr || target.free > best->free)) {
        best = &target;
      }
    }
    if (best != nullptr) {
      best->free -= move.bytes;
      used.insert(best->host);
      placement.placed = AddBytes(placement.placed, move.bytes);
    } else if (!anyHost && objects[move.object].losesAccess) {
      placement.noHost = true;
    } else {
      placement.unplaced = AddBytes(placement.unplaced, move.bytes);
    }
  }
  return placement;
}

bool FillList(XeraWhatIf_UuidList& list, const std::vector<XeraUuid>& uuids) {
  list = {};
  if (uuids.empty()) {
    return true;
  }
  auto* array = static_cast<XeraUuid*>(std::malloc(uuids.size() * sizeof(XeraUuid)));
  if (array == nullptr) {
    return false;
  }
  std::copy(uuids.begin(), uuids.end(), array);
  list.uuids = array;
  list.capacity = list.count = static_cast<uint32_t>(uuids.size());
  return true;
}

void FreeList(XeraWhatIf_UuidList& list) {
  std::free(list.uuids);
  list = {};
}

// One mode: the objects whose components on the host move, and what becomes of the others.
NUK_ReturnStatus Judge(const std::vector<ObjectFacts>& objects, const std::vector<Target>& targets,
                       bool (*moves)(const ObjectFacts&), XeraWhatIf_ModeResult& result) {
  std::vector<Move> planned;
  std::vector<XeraUuid> inaccessible;
  std::vector<XeraUuid> incompliant;
  for (size_t i = 0; i < objects.size(); ++i) {
    const ObjectFacts& facts = objects[i];
    if (moves(facts)) {
      for (uint64_t bytes : facts.componentsOnHost) {
        planned.push_back({i, bytes});
      }
    } else if (facts.losesAccess) {
      inaccessible.push_back(facts.uuid);
    } else if (facts.losesCompliance) {
      incompliant.push_back(facts.uuid);
    }
  }
  const Placement placement = Place(objects, planned, targets);
  result = {};
  if (placement.noHost) {
    result.failedDueToInaccessibleObjects = 1;
    result.extraSpaceNeeded = placement.unplaced;
    return NUK_OK;
  }
  if (placement.unplaced != 0) {
    result.extraSpaceNeeded = placement.unplaced;
    return NUK_OK;
  }
  result.success = 1;
  result.bytesToSync = placement.placed;
  if (!FillList(result.inaccessibleObjects, inaccessible) ||
      !FillList(result.incompliantObjects, incompliant)) {
    FreeList(result.inaccessibleObjects);
    FreeList(result.incompliantObjects);
    return NUK_NO_MEMORY;
  }
  return NUK_OK;
}

bool MovesNothing(const ObjectFacts& /*facts*/) { return false; }
bool MovesForAccess(const ObjectFacts& facts) { return facts.losesAccess; }
bool MovesEverything(const ObjectFacts& facts) { return !facts.componentsOnHost.empty(); }

// The host and the objects that the UUID asks about: a node's, every object; an object's, that object with
// this host.
NUK_ReturnStatus Subject(PxdbHandle* database, const XeraUuid& uuid, XeraUuid& host,
                         std::vector<XeraUuid>& objects) {
  if (uuid.IsNull()) {
    return NUK_NOT_FOUND;
  }
  PxdbObject* found = nullptr;
  if (Pxdb_RetrieveEntry(database, &uuid, &found) == NUK_OK) {
    const ObjectPtr node(found);
    if (node->header.type == PxdbObjectNode) {
      host = uuid;
      return ListObjects(objects);
    }
  }
  TESSRQuery query{};
  query.uuid = uuid;
  query.type = static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT);
  query.flags = kTessrQueryAnyOwner | kTessrQueryAnyRevision;
  TESSREntryHeader header{};
  if (const NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header); status != NUK_OK) {
    return status;
  }
  objects.push_back(uuid);
  return TESSR_GetSelfUUID(&host);
}

NUK_ReturnStatus Decommission(void* complianceHandle, const XeraUuid& uuid, XeraWhatIf_DecomResult& result) {
  PxdbHandle* database = nullptr;
  NUK_ReturnStatus status =
      XeraCompliance_GetDatabase(static_cast<XeraComplianceContext*>(complianceHandle), &database);
  if (status != NUK_OK) {
    return status;
  }
  XeraUuid host{};
  std::vector<XeraUuid> uuids;
  if (status = Subject(database, uuid, host, uuids); status != NUK_OK) {
    return status;
  }
  Cluster cluster;
  if (status = TakeCluster(database, host, cluster); status != NUK_OK) {
    return status;
  }
  MemPool pool{};
  if (!MemPool_InitOnStdHeap(&pool)) {
    return NUK_NO_MEMORY;
  }
  std::vector<ObjectFacts> objects;
  for (const XeraUuid& object : uuids) {
    ObjectFacts facts;
    if (Study(database, cluster, &pool, object, facts) && !facts.componentsOnHost.empty()) {
      objects.push_back(std::move(facts));
    }
  }
  const std::pair<XeraWhatIf_ModeResult*, bool (*)(const ObjectFacts&)> modes[] = {
      {&result.noAction, MovesNothing},
      {&result.ensureAccess, MovesForAccess},
      {&result.evacAllData, MovesEverything},
  };
  for (const auto& [mode, moves] : modes) {
    if (status = Judge(objects, cluster.targets, moves, *mode); status != NUK_OK) {
      XeraWhatIf_DecomDestroy(&result);
      return status;
    }
  }
  return NUK_OK;
}

}  // namespace

uint32_t XeraWhatIf_Decom(void* complianceHandle, const XeraUuid* uuid, XeraWhatIf_DecomResult* result) {
  if (const uint32_t injected = Trunctl::PassNukCtlStatusPoint("XeraWhatIf_Decom"); injected != 0) {
    return injected;
  }
  if (uuid == nullptr || result == nullptr) {
    return NUK_BAD_PARAM;
  }
  try {
    return Decommission(complianceHandle, *uuid, *result);
  } catch (const std::bad_alloc&) {
    XeraWhatIf_DecomDestroy(result);
    return NUK_NO_MEMORY;
  }
}

uint32_t XeraWhatIf_DecomDestroy(XeraWhatIf_DecomResult* result) {
  if (result == nullptr) {
    return NUK_BAD_PARAM;
  }
  for (XeraWhatIf_ModeResult* mode : {&result->noAction, &result->ensureAccess, &result->evacAllData}) {
    FreeList(mode->inaccessibleObjects);
    FreeList(mode->incompliantObjects);
    *mode = {};
  }
  return NUK_OK;
}
