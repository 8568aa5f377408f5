// Operations on whole stores: copying one by type, and merging one into another.

#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "pendra/log.h"
#include "require.h"
#include "xera_pxdb_handle.h"

namespace {

// The copies are made under the source's read lock and stored under the destination's write lock, one
// lock at a time, since both have the same rank.
struct CloneRun {
  uint32_t typeMask;
  NUK_ReturnStatus status;
  std::vector<PxdbObject*> copies;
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
    run.copies.push_back(copy);
  }
}

NUK_ReturnStatus StoreCopies(PxdbHandle* dest, const std::vector<PxdbObject*>& copies) {
  NUK_ReturnStatus status = NUK_OK;
  const std::lock_guard writing(Pxdb_Lock(dest));
  for (PxdbObject* copy : copies) {
    if (status == NUK_OK) {
      status = Pxdb_AddEntryNoLock(dest, copy);
    }
    if (status != NUK_OK) {
      Pxdb_FreePxdbObject(copy);
    }
  }
  return status;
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
  PXDB_REQUIRE_NOT_NULL(source);
  PXDB_REQUIRE_NOT_NULL(dest);
  CloneRun run{typeMask, NUK_OK, {}};
  try {
    const std::shared_lock reading(Pxdb_Lock(source));
    run.copies.reserve(HashMap_Count(source->map.get()));
    Pxdb_ForEachEntryNoLock(source, CloneOne, &run);
  } catch (const std::bad_alloc&) {
    run.status = NUK_NO_MEMORY;
  }
  const NUK_ReturnStatus stored = StoreCopies(dest, run.copies);
  dest->dedupGroups.store(source->dedupGroups.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return run.status != NUK_OK ? run.status : stored;
}

// The source is no one else's by now. An object leaves it only once the destination holds it, so what
// could not be moved is freed with the source.
NUK_ReturnStatus Pxdb_UpdateTable(PxdbHandle* dest, PxdbHandle* source) {
  PXDB_REQUIRE_NOT_NULL(dest);
  PXDB_REQUIRE_NOT_NULL(source);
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
