// Whether a node and a disk can take a new component.

#include <cstddef>
#include <mutex>
#include <shared_mutex>

#include "pendra/log.h"
#include "placement_rules.h"
#include "uuid_log.h"
#include "xera_pxdb_handle.h"

namespace Pxdb {

const PxdbObject* StoredObjectOfType(PxdbHandle* handle, const XeraUuid& uuid, PxdbObjectType type) {
  const PxdbObject* object = nullptr;
  if (Pxdb_RetrieveEntryReadOnly(handle, &uuid, &object) != NUK_OK || object->header.type != type) {
    return nullptr;
  }
  return object;
}

const PxdbObject* NodeOfDisk(PxdbHandle* handle, const PxdbObject& disk) {
  return StoredObjectOfType(handle, disk.header.owner, PxdbObjectNode);
}

const PxdbObject* CacheDiskOf(PxdbHandle* handle, const PxdbObject& disk) {
  const XeraUuid& ssd = disk.info.disk->entry.ssdUuid;
  return ssd.IsNull() ? nullptr : StoredObjectOfType(handle, ssd, PxdbObjectDisk);
}

bool IsDiskUsable(PxdbHandle* handle, const PxdbObject& disk, PxdbFilterStats* stats) {
  const bool isCacheDisk = disk.info.disk->entry.isSsd != 0;
  if (disk.health.healthFlags != 0) {
    Count(stats, isCacheDisk ? &PxdbFilterStats::cacheDiskUnhealthy : &PxdbFilterStats::diskUnhealthy);
    return false;
  }
  if (isCacheDisk) {
    return !Pxdb_IsDecomActiveOrComplete(&disk);
  }
  const PxdbObject* cacheDisk = CacheDiskOf(handle, disk);
  if (cacheDisk == nullptr || cacheDisk->health.healthFlags != 0) {
    Count(stats, &PxdbFilterStats::cacheDiskUnhealthy);
    return false;
  }
  if (Pxdb_IsDecomActiveOrComplete(&disk) || Pxdb_IsDecomActiveOrComplete(cacheDisk)) {
    Count(stats, &PxdbFilterStats::decommissioning);
    return false;
  }
  return true;
}

}  // namespace Pxdb

bool Pxdb_AvailableNode(const PxdbObject* node, PxdbFilterStats* stats) {
  if (!Pxdb::IsNode(node)) {
    return false;
  }
  if (node->health.healthFlags != 0) {
    Pxdb::Count(stats, &PxdbFilterStats::nodeUnhealthy);
    return false;
  }
  if (Pxdb_IsDecomActiveOrComplete(node)) {
    Pxdb::Count(stats, &PxdbFilterStats::nodeDecommissioning);
    return false;
  }
  const PxdbNodeInfo& info = node->info.node;
  // A node that is in no fault domain yet is not counted: it is still joining.
  if (info.faultDomain.faultDomainId.IsNull()) {
    return false;
  }
  if (info.usage.componentsReserved < info.usage.maxComponents) {
    return true;
  }
  Pxdb::Count(stats, &PxdbFilterStats::nodeFull);
  return false;
}

bool Pxdb_IsDiskUsable(PxdbHandle* handle, const PxdbObject* disk, uint8_t allowWitness) {
  Pxdb::Require(handle != nullptr, __func__, "handle != NULL");
  if (!Pxdb::IsDisk(disk)) {
    return false;
  }
  // The node, the cache disk and the disk itself are all read under one hold of the lock, so that none of
  // them can be freed by an update in between.
  const std::shared_lock lock(Pxdb_Lock(handle));
  const PxdbObject* node = nullptr;
  const NUK_ReturnStatus status = Pxdb_RetrieveEntryReadOnly(handle, &disk->header.owner, &node);
  if (status != NUK_OK) {
    Log("Failed to retrive the disk owner: " PXDB_UUID_FORMAT " with error: %s",
        PXDB_UUID_ARGS(disk->header.uuid), NUK_ReturnStatusToString(status));
    return false;
  }
  if (allowWitness == 0 && Pxdb::IsNode(node) && (node->info.node.entry.flags & kPxdbNodeIsWitness) != 0) {
    return false;
  }
  return Pxdb::IsDiskUsable(handle, *disk, nullptr) && Pxdb_AvailableNode(node, nullptr);
}
