#pragma once

// Whole directory entries fetched for the placement database, and their values read into records. Never
// call these with the handle's lock held: they take the directory client's locks.

#include <cstdint>
#include <memory>

#include "base/uuid.h"
#include "status/return_status.h"
#include "tessr_entry.h"
#include "tessr_entry_ptr.h"
#include "xera_expr_fields.h"
#include "xera_expr_marshal.h"

using PxdbEntryPtr = TessrEntryPtr;

// Query flags of the fetches.
inline constexpr uint8_t kPxdbFetchLatest = kTessrQueryLatestFirst;
inline constexpr uint8_t kPxdbFetchAnyRevision = kTessrQueryAnyRevision;

// The entry of `type` with `uuid` and `owner` (null: any owner) that `flags` select. NUK_OK and the entry;
// or the client's status (NUK_NOT_FOUND when there is none). Running out of memory is logged.
NUK_ReturnStatus Pxdb_FetchEntry(uint8_t type, const XeraUuid& uuid, const XeraUuid* owner, uint8_t flags,
                                 PxdbEntryPtr* entry);

// The entry's value, which follows its header, read into a zeroed `record` through exprDefaultAlloc; after
// a failure nothing is left allocated.
NUK_ReturnStatus Pxdb_ReadStructure(const TESSREntryHeader* entry, const ExprMshFieldDesc* desc,
                                    const char* name, void* record);
NUK_ReturnStatus Pxdb_ReadAttributeList(const TESSREntryHeader* entry, const ExprMshFieldDesc* desc,
                                        const char* name, void* record);

inline const uint8_t* Pxdb_EntryValue(const TESSREntryHeader* entry) {
  return reinterpret_cast<const uint8_t*>(entry + 1);
}
