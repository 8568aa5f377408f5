/*
 * Finds one whole directory entry by type, UUID and query flags, leaving the query's other fields
 * zero.
 */
#include "capacity_entries.h"

#include "tessr_lib.h"

namespace Capacity {

NUK_ReturnStatus FetchEntry(TESSREntryType type, const XeraUuid& uuid, uint8_t flags, EntryPtr* entry) {
  TESSRQuery query{};
  query.uuid = uuid;
  query.type = static_cast<uint8_t>(type);
  query.flags = flags;
  return Tessr_FindWholeEntry(query, entry);
}

}  // namespace Capacity
