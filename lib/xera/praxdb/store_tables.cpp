// Operations on whole stores: copying one by type, and merging one into another.

#include <mutex>
#include <shared_mutex>

#include "pendra/log.h"
#include "require.h"
#include "xera_pxdb_handle.h"

namespace {

// The destination is not shared yet, so the copies go straight into its map while only the source's read
// lock is held.
struct CloneRun {
  PxdbHandle* dest;
  uint32_t typeMask;
  NUK_ReturnStatus status;
};

void CloneOne(const XeraUuid* /*key*/, PxdbObject** stored, void* context) {
  auto& run = *static_cast<CloneRun*>(context);
  const PxdbObject* object = *stored;
  if (run.status != NUK_OK ||
      (run.typeMask & Pxdb_TypeBit(static_cast<PxdbObjectType>(object->header.type))) == 0) {
    return;
  }
  PxdbObject* copy = nullptr;
  run.status = Pxdb_ClonePxdbObject(object, &copy);
  if (run.status == NUK_OK) {
    run.status = Pxdb_AddEntryNoLock(run.dest, copy);
    if (run.status != NUK_OK) {
      Pxdb_FreePxdbObject(copy);
    }
  }
}

// A node or disk that replaces a stored one remembers the decommissioning state it replaces.
void CarryDecomState(const PxdbObject& stored, PxdbObject* incoming) {
  if (stored.header.type != incoming->header.type) {
    return;
  }
  if (stored.header.type == PxdbObjectNode) {
    incoming->info.node.prevDecomState = stored.info.node.decomState.decomState;
  } else if (stored.header.type == PxdbObjectDisk) {
    incoming->info.disk->prevDecomState = stored.info.disk->decomState.decomState;
  }
}

NUK_ReturnStatus MoveOne(PxdbHandle* dest, PxdbObject* incoming) {
  const std::lock_guard writing(Pxdb_Lock(dest));
  const PxdbObject* stored = nullptr;
  if (Pxdb_RetrieveEntryReadOnly(dest, &incoming->header.uuid, &stored) == NUK_OK) {
    CarryDecomState(*stored, incoming);
    return Pxdb_UpdateEntryNoLock(dest, incoming);
  }
  return Pxdb_AddEntryNoLock(dest, incoming);
}

}  // namespace

NUK_ReturnStatus Pxdb_Clone(PxdbHandle* source, PxdbHandle* dest, uint32_t typeMask) {
  PXDB_REQUIRE(source != nullptr, "source != NULL");
  PXDB_REQUIRE(dest != nullptr, "dest != NULL");
  CloneRun run{dest, typeMask, NUK_OK};
  const std::shared_lock reading(Pxdb_Lock(source));
  Pxdb_ForEachEntryNoLock(source, CloneOne, &run);
  dest->dedupGroups.store(source->dedupGroups.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return run.status;
}

// The source is no one else's by now. An object leaves it only once the destination holds it, so what
// could not be moved is freed with the source.
NUK_ReturnStatus Pxdb_UpdateTable(PxdbHandle* dest, PxdbHandle* source) {
  PXDB_REQUIRE(dest != nullptr, "dest != NULL");
  PXDB_REQUIRE(source != nullptr, "source != NULL");
  NUK_ReturnStatus status = NUK_OK;
  HashMap* sourceMap = source->map.get();
  HashMap_Iterate(sourceMap, [&status, dest, sourceMap](const void* key, void* value) {
    if (status != NUK_OK) {
      return;
    }
    status = MoveOne(dest, *static_cast<PxdbObject**>(value));
    if (status == NUK_OK) {
      HashMap_Remove(sourceMap, key);
    }
  });
  Pxdb_Destroy(source);
  return status;
}
