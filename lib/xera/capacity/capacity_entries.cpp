#include "capacity_entries.h"

#include "tessr_lib.h"

namespace Capacity {

NUK_ReturnStatus FetchEntry(TESSREntryType type, const XeraUuid& uuid, uint8_t flags, EntryPtr* entry) {
  TESSRQuery query{};
  query.uuid = uuid;
  query.type = static_cast<uint8_t>(type);
  query.flags = flags;
  TESSREntryHeader* found = nullptr;
  const NUK_ReturnStatus status = TESSR_FindFullEntryByQuery(&query, 0, &exprDefaultAlloc, &found);
  entry->reset(status == NUK_OK ? found : nullptr);
  return status;
}

}  // namespace Capacity
