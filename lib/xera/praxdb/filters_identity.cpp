// Filters on what an object is, whom it belongs to and whether it is being decommissioned.

#include <cstdint>

#include "placement_rules.h"
#include "policy/uuid_list.h"

namespace {

// The argument is dereferenced at once, so a filter that takes a uuid needs a real one; only the
// list filters here accept null.
const XeraUuid& UuidArgument(void* argument) { return *static_cast<const XeraUuid*>(argument); }
const XeraConfigUuidList* ListArgument(void* argument) {
  return static_cast<const XeraConfigUuidList*>(argument);
}

// A node holds its state inline, a disk behind the info.disk pointer. Whatever is not a node is
// read as a disk, so the caller must have ruled out other types first.
const XeraConfigUuidList& AffectedObjects(const PxdbObject& object) {
  return object.header.type == PxdbObjectNode ? object.info.node.decomState.affObjList
                                              : object.info.disk->decomState.affObjList;
}

}  // namespace

bool PxdbFilter_Type(PxdbHandle* /*handle*/, const PxdbObject* object, void* type, PxdbFilterStats* /*stats*/,
                     const PxdbFilterEntry* /*entry*/) {
  // The type travels in the pointer's own value, so there is nothing to dereference.
  return object->header.type == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(type));
}

bool PxdbFilter_Uuid(PxdbHandle* /*handle*/, const PxdbObject* object, void* uuid, PxdbFilterStats* /*stats*/,
                     const PxdbFilterEntry* /*entry*/) {
  return object->header.uuid == UuidArgument(uuid);
}

bool PxdbFilter_OwnerIsEqual(PxdbHandle* /*handle*/, const PxdbObject* object, void* uuid,
                             PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  return object->header.owner == UuidArgument(uuid);
}

bool PxdbFilter_NotOwner(PxdbHandle* /*handle*/, const PxdbObject* object, void* owners,
                         PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  const XeraConfigUuidList* list = ListArgument(owners);
  // A null list excludes nobody, just as an empty one does.
  return list == nullptr || !XeraConfigUuidList_Contains(list, object->header.owner);
}

bool PxdbFilter_ExcludeDisks(PxdbHandle* /*handle*/, const PxdbObject* object, void* disks,
                             PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  const XeraConfigUuidList* list = ListArgument(disks);
  return list == nullptr || !XeraConfigUuidList_Contains(list, object->header.uuid);
}

bool PxdbFilter_Decommissioning(PxdbHandle* /*handle*/, const PxdbObject* object, void* affected,
                                PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  if (!Pxdb_IsDecomActive(object)) {
    return false;
  }
  const XeraUuid& uuid = UuidArgument(affected);
  // A null uuid is a wildcard for whatever is being decommissioned; any other must stand in the
  // object's own list of affected objects.
  return uuid.IsNull() || XeraConfigUuidList_Contains(&AffectedObjects(*object), uuid);
}

bool PxdbFilter_NotDecommissioning(PxdbHandle* /*handle*/, const PxdbObject* object, void* /*unused*/,
                                   PxdbFilterStats* /*stats*/, const PxdbFilterEntry* /*entry*/) {
  // The type test comes first, so a component is rejected here as well as by
  // PxdbFilter_Decommissioning: the two are not complements.
  return (Pxdb::IsNode(object) || Pxdb::IsDisk(object)) && !Pxdb_IsDecomActiveOrComplete(object);
}
