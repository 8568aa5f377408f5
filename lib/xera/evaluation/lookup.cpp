// What the evaluator asks of the placement database. Stored objects are read only under the store's lock.

#include <mutex>
#include <shared_mutex>

#include "base/uuid_format.h"
#include "evaluation/evaluate.h"
#include "pendra/log.h"
#include "xera_pxdb_handle.h"
#include "xera_pxdb_store.h"

namespace {

// Health flags that make an object count as missing; kPxdbHealthNoEntry alone does not.
constexpr uint32_t kUnhealthyFlags = 0x7f;

// The stored object of `type`, read in place; the caller holds the lock.
const PxdbObject* StoredObject(PxdbHandle* db, const XeraUuid& uuid, PxdbObjectType type,
                               NUK_ReturnStatus* status) {
  const PxdbObject* object = nullptr;
  *status = Pxdb_RetrieveEntryReadOnly(db, &uuid, &object);
  // An object of another type is reported as absent, so the status is NUK_OK exactly when a
  // pointer is returned, and callers can pass the status on for a null. Health flags are not
  // looked at here, unlike in XeraConfig_LookupObject.
  if (*status == NUK_OK && object->header.type != type) {
    *status = NUK_NOT_FOUND;
  }
  return *status == NUK_OK ? object : nullptr;
}

}  // namespace

NUK_ReturnStatus XeraConfig_LookupObject(PxdbHandle* db, const XeraUuid& uuid, PxdbObjectType type,
                                         PxdbObject** object) {
  *object = nullptr;
  if (db == nullptr) {
    return NUK_NOT_FOUND;
  }
  PxdbObject* copy = nullptr;
  const NUK_ReturnStatus status = Pxdb_RetrieveEntry(db, &uuid, &copy);
  if (status == NUK_NOT_FOUND) {
    return status;
  }
  if (status != NUK_OK) {
    Warning("Failed to retrieve object " XERA_UUID_FORMAT ": %s\n", XERA_UUID_ARGS(uuid),
            NUK_ReturnStatusToString(status));
    return status;
  }
  // The copy belongs to this function until it is handed over, so a refused one is freed here; the
  // caller sees null and has nothing to free.
  if (copy->header.type != type || (copy->health.healthFlags & kUnhealthyFlags) != 0) {
    Pxdb_FreePxdbObject(copy);
    return NUK_NOT_FOUND;
  }
  *object = copy;
  return NUK_OK;
}

NUK_ReturnStatus XeraConfig_GetDiskFaultDomain(PxdbHandle* db, const XeraUuid& disk, XeraUuid* faultDomain) {
  if (db == nullptr) {
    return NUK_NOT_FOUND;
  }
  // One shared lock spans both lookups and the copy of the domain, because the disk and node
  // pointers refer to objects inside the store.
  std::shared_lock guard(Pxdb_Lock(db));
  NUK_ReturnStatus status = NUK_OK;
  const PxdbObject* diskObject = StoredObject(db, disk, PxdbObjectDisk, &status);
  if (diskObject == nullptr) {
    return status;
  }
  const PxdbObject* node = StoredObject(db, diskObject->header.owner, PxdbObjectNode, &status);
  if (node == nullptr) {
    return status;
  }
  const XeraUuid& domain = node->info.node.faultDomain.faultDomainId;
  // A null id passed on as a domain would make nodes without one look as if they shared it.
  if (domain.IsNull()) {
    return NUK_NOT_FOUND;
  }
  *faultDomain = domain;
  return NUK_OK;
}

NUK_ReturnStatus XeraConfig_GetDiskOwner(PxdbHandle* db, const XeraUuid& disk, XeraUuid* owner) {
  if (db == nullptr) {
    return NUK_NOT_FOUND;
  }
  std::shared_lock guard(Pxdb_Lock(db));
  NUK_ReturnStatus status = NUK_OK;
  const PxdbObject* diskObject = StoredObject(db, disk, PxdbObjectDisk, &status);
  // The owner is copied while the lock is held and left untouched on failure. It is not looked up
  // as a node, as XeraConfig_GetDiskFaultDomain does.
  if (diskObject != nullptr) {
    *owner = diskObject->header.owner;
  }
  return status;
}
