/*
 * Fetches a whole entry from the directory client and decodes the value that follows its header.
 * The fetch turns its arguments into a query and hands the entry found to the caller's pointer;
 * either reader then unmarshals that entry's value into a record.
 */
#include "directory_reads.h"

#include "pendra/log.h"
#include "tessr_describe.h"
#include "tessr_lib.h"

NUK_ReturnStatus Pxdb_FetchEntry(uint8_t type, const XeraUuid& uuid, const XeraUuid* owner, uint8_t flags,
                                 PxdbEntryPtr* entry) {
  TESSRQuery query{};
  query.uuid = uuid;
  query.type = type;
  query.flags = flags;
  if (owner != nullptr) {
    query.owner = *owner;
  } else {
    // Added to the caller's flags; the query's owner stays zeroed.
    query.flags |= kTessrQueryAnyOwner;
  }
  TESSREntryHeader* found = nullptr;
  const NUK_ReturnStatus status = TESSR_FindFullEntryByQuery(&query, 0, &exprDefaultAlloc, &found);
  if (status != NUK_OK) {
    if (status == NUK_NO_MEMORY) {
      TESSREntryHeader wanted{};
      wanted.uuid = query.uuid;
      wanted.owner = query.owner;
      wanted.type = type;
      Warning("Failed to allocate memory in TESSR for object %s", Pxdb_DescribeEntry(&wanted).c_str());
    }
    return status;
  }
  // Reached only on success, so a failed fetch leaves the caller's pointer as it was.
  entry->reset(found);
  return NUK_OK;
}

NUK_ReturnStatus Pxdb_ReadStructure(const TESSREntryHeader* entry, const ExprMshFieldDesc* desc,
                                    const char* name, void* record) {
  return ExprMsh_UmshSingleStructure(&exprDefaultAlloc, desc, Pxdb_EntryValue(entry), entry->valueLength,
                                     name, record);
}

NUK_ReturnStatus Pxdb_ReadAttributeList(const TESSREntryHeader* entry, const ExprMshFieldDesc* desc,
                                        const char* name, void* record) {
  return ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, desc, Pxdb_EntryValue(entry), entry->valueLength,
                                         name, record);
}
