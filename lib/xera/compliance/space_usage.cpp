// The space that one object takes: its data, the redundancy that the policy it meets asks for, and what
// its components hold beyond both.
//
// The object's own figures come from its tree. What its components hold is added up from the components
// whose disks are healthy and not leaving the cluster, so a copy that is missing or on its way out counts
// for nothing, and a transient or resynchronising copy shows as excess.

#include <algorithm>
#include <memory>

#include "base/uuid_format.h"
#include "builder/space_usage.h"
#include "object_entries.h"
#include "pendra/log.h"
#include "space_figures.h"
#include "xera_pxdb.h"
#include "xera_pxdb_store.h"

namespace {

struct ObjectDeleter {
  void operator()(PxdbObject* object) const { Pxdb_FreePxdbObject(object); }
};
using ObjectPtr = std::unique_ptr<PxdbObject, ObjectDeleter>;

// A copy of the database's object, which must be of `type`: one of another type counts as not found.
NUK_ReturnStatus Retrieve(PxdbHandle* db, const XeraUuid& uuid, PxdbObjectType type, ObjectPtr* object) {
  PxdbObject* copy = nullptr;
  const NUK_ReturnStatus status = Pxdb_RetrieveEntry(db, &uuid, &copy);
  object->reset(copy);
  if (status != NUK_OK) {
    return status;
  }
  if (copy->header.type != type) {
    object->reset();
    return NUK_NOT_FOUND;
  }
  return NUK_OK;
}

struct SumWalk {
  PxdbHandle* db;
  ComponentSums sums;
};

// Adds one component's or witness's figures to its sum. A disk that cannot be had, is unhealthy or is on its
// way out (or whose host or cache device is) leaves the component out; a host or cache device that the
// database does not hold ends the walk.
NUK_ReturnStatus AddComponent(XeraZobConfigNode* node, uint32_t /*depth*/, void* argument) {
  if (!XeraConfig_IsLeafType(node->type)) {
    return NUK_OK;
  }
  auto* walk = static_cast<SumWalk*>(argument);
  const XeraUuid& diskUuid = node->component.diskUuid;
  ObjectPtr disk;
  NUK_ReturnStatus status = Retrieve(walk->db, diskUuid, PxdbObjectDisk, &disk);
  if (status != NUK_OK) {
    Warning("Failed to retrieve disk " XERA_UUID_FORMAT "\n", XERA_UUID_ARGS(diskUuid));
    return status == NUK_NOT_FOUND ? NUK_OK : status;
  }
  if (disk->health.healthFlags != 0) {
    Warning("Disk" XERA_UUID_FORMAT " is unhealthy\n", XERA_UUID_ARGS(diskUuid));
    return NUK_OK;
  }
  ObjectPtr owner;
  if ((status = Retrieve(walk->db, disk->header.owner, PxdbObjectNode, &owner)) != NUK_OK) {
    Warning("Failed to retrieve owner for disk" XERA_UUID_FORMAT " \n", XERA_UUID_ARGS(diskUuid));
    return status;
  }
  const XeraUuid& cacheUuid = disk->info.disk->entry.ssdUuid;
  ObjectPtr cache;
  if ((status = Retrieve(walk->db, cacheUuid, PxdbObjectDisk, &cache)) != NUK_OK) {
    Warning("Retrival of SSD" XERA_UUID_FORMAT " failed\n", XERA_UUID_ARGS(cacheUuid));
    return status;
  }
  if (disk->info.disk->decomState.decomState != 0 || owner->info.node.decomState.decomState != 0 ||
      cache->info.disk->decomState.decomState != 0) {
    Warning("Disk" XERA_UUID_FORMAT " or it's ssd/owner decommissioning\n", XERA_UUID_ARGS(diskUuid));
    return NUK_OK;
  }
  Figures figures;
  status = XeraConfig_ComputeSpaceUsage(walk->db, node, false, &figures.used, &figures.adjustedUsed,
                                        &figures.reserved, nullptr, nullptr);
  if (status != NUK_OK) {
    Warning("Failed to find replicaSize for component\n");
    return status;
  }
  if (node->type == XeraZobNodeType::kWitness) {
    walk->sums.witnesses.Add(figures);
  } else if (node->component.policy.transient == 1) {
    walk->sums.transient.Add(figures);
  } else {
    walk->sums.others.Add(figures);
  }
  return NUK_OK;
}

// Everything after the compliance detail; the policies are the caller's by now.
NUK_ReturnStatus MeasureObject(XeraComplianceContext* library, MemPool* pool, const XeraUuid& uuid,
                               const XeraConfigurationPolicy& expected, const XeraConfigurationPolicy& actual,
                               XeraObjectSpaceUsage* usage) {
  ComplianceEntryPtr entry;
  NUK_ReturnStatus status = Compliance_FindObjectEntry(uuid, TESSREntryType::ZOB_OBJECT, &entry);
  if (status != NUK_OK) {
    Warning("Could not find zob object" XERA_UUID_FORMAT " with status %s \n", XERA_UUID_ARGS(uuid),
            NUK_ReturnStatusToString(status));
    return status;
  }
  XeraConfigTreePtr tree;
  status = Compliance_ReadTree(entry.get(), &tree);
  entry.reset();
  if (status != NUK_OK) {
    Warning("Could not unmarshal configuration for object " XERA_UUID_FORMAT " with status %s \n",
            XERA_UUID_ARGS(uuid), NUK_ReturnStatusToString(status));
    return status;
  }
  if ((status = Compliance_PruneMembers(pool, tree.get())) != NUK_OK) {
    Warning("Failed to traverse object configuration for object " XERA_UUID_FORMAT " with status %s \n",
            XERA_UUID_ARGS(uuid), NUK_ReturnStatusToString(status));
    return status;
  }
  SpaceInputs in{};
  status = XeraConfig_ComputeSpaceUsage(library->database, tree.get(), true, &in.object.used,
                                        &in.object.adjustedUsed, &in.object.reserved, &in.addressSpace,
                                        &in.dataParts);
  if (status != NUK_OK) {
    Warning("Failed to find replica size for object " XERA_UUID_FORMAT " with status %s \n",
            XERA_UUID_ARGS(uuid), NUK_ReturnStatusToString(status));
    return status;
  }
  SumWalk walk{library->database, {}};
  XeraZobWalkState state;
  status = XERAZOB_TraverseConfiguration(&state, tree.get(), XeraZobWalkOrder::kDepthFirst, AddComponent,
                                         nullptr, &walk);
  if (status != NUK_OK) {
    Warning("Failed to compute sum of object components for object " XERA_UUID_FORMAT " with status %s \n",
            XERA_UUID_ARGS(uuid), NUK_ReturnStatusToString(status));
    return status;
  }
  in.sums = walk.sums;
  in.hostFailures = std::min(actual.hostFailuresToTolerate, expected.hostFailuresToTolerate);
  in.subFailures = std::min(actual.subFailuresToTolerate, expected.subFailuresToTolerate);
  in.prefersCapacity = Compliance_PrefersCapacity(expected);
  *usage = Compliance_ApportionSpace(in);
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus XeraCompliance_GetSpaceUsageAndCompliance(
    XeraComplianceContext* handle, XeraUuid uuid, XeraConfigurationPolicy* expected,
    XeraConfigurationPolicy* actual, uint8_t* compliant, uint32_t* objectVersion, uint32_t* complianceType,
    uint32_t* dpHealthState, uint64_t* timeSinceInCompliance, XeraObjectSpaceUsage* usage) {
  if (usage == nullptr || complianceType == nullptr || expected == nullptr || actual == nullptr ||
      compliant == nullptr) {
    return NUK_BAD_PARAM;
  }
  *usage = {};
  if (!Compliance_IsUsable(handle)) {
    Warning("TESSR is not active \n");
    return NUK_NOT_INITIALIZED;
  }
  MemPool pool{};
  if (!MemPool_InitOnStdHeap(&pool)) {
    Warning("Failed to init workitem heap\n");
    return NUK_NO_MEMORY;
  }
  const NUK_ReturnStatus status =
      XeraCompliance_GetComplianceDetail(handle, uuid, expected, actual, compliant, objectVersion,
                                         complianceType, dpHealthState, timeSinceInCompliance);
  if (status != NUK_OK) {
    Warning("Could not get compliance details for object " XERA_UUID_FORMAT " with status %s\n",
            XERA_UUID_ARGS(uuid), NUK_ReturnStatusToString(status));
    return status;
  }
  if (*complianceType == XeraCompliance_TypeCode(XeraComplianceType::INACCESSIBLE)) {
    return NUK_OK;
  }
  return MeasureObject(handle, &pool, uuid, *expected, *actual, usage);
}
