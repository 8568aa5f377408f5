#pragma once

// The placement database's objects as the builder reads them: copies, and only of the type asked for. An
// object of another type under the UUID counts as absent. With a null database nothing is found.

#include <memory>

#include "status/return_status.h"
#include "xera_pxdb.h"

struct PxdbHandle;

struct XeraConfigObjectDeleter {
  void operator()(PxdbObject* object) const { Pxdb_FreePxdbObject(object); }
};
using XeraConfigObjectPtr = std::unique_ptr<PxdbObject, XeraConfigObjectDeleter>;

// A copy of a stored object (Pxdb_RetrieveEntry) of `type`. NUK_NOT_FOUND for one that is absent or of
// another type; or the copy's failure.
NUK_ReturnStatus XeraConfig_CopyObject(PxdbHandle* db, const XeraUuid& uuid, PxdbObjectType type,
                                       XeraConfigObjectPtr* object);

// A component object, cached or read from the directory (Pxdb_RetrieveNonSubscribedEntry). NUK_NOT_FOUND
// for a nil UUID too.
NUK_ReturnStatus XeraConfig_FetchComponent(PxdbHandle* db, const XeraUuid& uuid,
                                           XeraConfigObjectPtr* component);
