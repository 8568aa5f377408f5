// Copies of the placement database's objects, of the type that the caller reads them as.

#include "builder/lookups.h"

#include "xera_pxdb_store.h"
#include "xera_pxdb_tessr.h"

NUK_ReturnStatus XeraConfig_CopyObject(PxdbHandle* db, const XeraUuid& uuid, PxdbObjectType type,
                                       XeraConfigObjectPtr* object) {
  // Whatever the caller held is released first, so the output is null after each failure.
  object->reset();
  if (db == nullptr) {
    return NUK_NOT_FOUND;
  }
  PxdbObject* copy = nullptr;
  if (NUK_ReturnStatus status = Pxdb_RetrieveEntry(db, &uuid, &copy); status != NUK_OK) {
    return status;
  }
  // Ownership is taken before the type is looked at, so an object of the wrong type is freed on
  // the early return.
  XeraConfigObjectPtr owned(copy);
  if (owned->header.type != type) {
    return NUK_NOT_FOUND;
  }
  *object = std::move(owned);
  return NUK_OK;
}

NUK_ReturnStatus XeraConfig_FetchComponent(PxdbHandle* db, const XeraUuid& uuid,
                                           XeraConfigObjectPtr* component) {
  component->reset();
  // A nil UUID is answered here without asking the database.
  if (db == nullptr || uuid.IsNull()) {
    return NUK_NOT_FOUND;
  }
  PxdbObject* object = nullptr;
  if (NUK_ReturnStatus status = Pxdb_RetrieveNonSubscribedEntry(db, PxdbObjectComponent, &uuid, &object);
      status != NUK_OK) {
    return status;
  }
  XeraConfigObjectPtr owned(object);
  // The type is tested on the result too, although it was part of the request, because callers
  // read the object as a component.
  if (owned->header.type != PxdbObjectComponent) {
    return NUK_NOT_FOUND;
  }
  *component = std::move(owned);
  return NUK_OK;
}
