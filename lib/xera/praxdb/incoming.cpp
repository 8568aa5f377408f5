// What is on its way onto a disk.

#include "placement_rules.h"
#include "xera_pxdb_tessr.h"

NUK_ReturnStatus Pxdb_GetTotalIncomingCompSize(PxdbHandle* handle, const PxdbObject* disk, uint64_t* total) {
  REQUIRE_CONDITION(disk);
  REQUIRE_CONDITION(disk->header.type == PxdbObjectDisk);
  *total = 0;
  // Each component is a copy that the retrieval makes under the lock, or reads from the directory.
  for (const XeraUuid& uuid : disk->info.disk->incoming.components) {
    PxdbObject* component = nullptr;
    if (uuid.IsNull() ||
        Pxdb_RetrieveNonSubscribedEntry(handle, PxdbObjectComponent, &uuid, &component) != NUK_OK) {
      continue;
    }
    if (component->header.type == PxdbObjectComponent) {
      *total = Pxdb::Plus(*total, component->info.component.capacityUsed);
    }
    Pxdb_FreePxdbObject(component);
  }
  return NUK_OK;
}
