// Creating, freeing and copying objects: the steps that every type shares around its own operations.

#include <array>
#include <cstdlib>
#include <cstring>

#include "object_ops.h"
#include "pendra/log.h"
#include "require.h"

namespace {

// Its callbacks are all null, and the functions below test a callback before calling it, so a type
// without operations needs no case of its own.
constexpr PxdbObjectTypeOps kNoOps{};

// The names are also the text of the marshalled form, so their spelling is fixed.
constexpr std::array<const char*, PxdbObjectMax + 1> gObjTypeNames = {
    "PxdbObjectUnknown", "PxdbObjectComponent", "PxdbObjectComposite", "PxdbObjectDisk",
    "PxdbObjectNode",    "PxdbTimeReference",   "PxdbDiscardedComp",   "PxdbObjectMax",
};

// Indexed by the numeric type in the same order as gObjTypeNames, so a new type needs its place in
// both. A slot left out would be a null pointer, which Pxdb_TypeOps dereferences untested.
const std::array<const PxdbObjectTypeOps*, PxdbObjectMax + 1> kTypeOps = {
    &kNoOps,       &kPxdbComponentOps,     &kPxdbCompositeOps,     &kPxdbDiskOps,
    &kPxdbNodeOps, &kPxdbTimeReferenceOps, &kPxdbDiscardedCompOps, &kNoOps,
};

}  // namespace

const PxdbObjectTypeOps& Pxdb_TypeOps(uint32_t type) {
  return type <= PxdbObjectMax ? *kTypeOps[type] : kNoOps;
}

// A type above PxdbObjectMax fails the check here, where Pxdb_TypeOps answers with kNoOps.
const char* Pxdb_ObjectTypeName(uint32_t type) {
  Verify(type <= PxdbObjectMax);
  return gObjTypeNames[type];
}

NUK_ReturnStatus Pxdb_AllocPxdbObject(PxdbObjectType type, PxdbObject** object) {
  PXDB_REQUIRE_NOT_NULL(object);
  *object = nullptr;
  auto* created = static_cast<PxdbObject*>(std::calloc(1, sizeof(PxdbObject)));
  if (created == nullptr) {
    return NUK_NO_MEMORY;
  }
  created->header.type = type;
  if (const auto& ops = Pxdb_TypeOps(type); ops.alloc != nullptr) {
    // When the type's alloc fails, the block is freed without the type's free, so an alloc
    // operation must first release whatever it took.
    if (const NUK_ReturnStatus status = ops.alloc(created); status != NUK_OK) {
      std::free(created);
      return status;
    }
  }
  *object = created;
  return NUK_OK;
}

// The header's type selects what is freed besides the block, so it must still be the type that the
// object was allocated with.
void Pxdb_FreePxdbObject(PxdbObject* object) {
  if (object == nullptr) {
    return;
  }
  if (const auto& ops = Pxdb_TypeOps(object->header.type); ops.free != nullptr) {
    ops.free(object);
  }
  std::free(object);
}

NUK_ReturnStatus Pxdb_ClonePxdbObject(const PxdbObject* src, PxdbObject** result) {
  PXDB_REQUIRE_NOT_NULL(src);
  PXDB_REQUIRE_NOT_NULL(result);
  *result = nullptr;
  PxdbObject* copy = nullptr;
  if (const NUK_ReturnStatus status =
          Pxdb_AllocPxdbObject(static_cast<PxdbObjectType>(src->header.type), &copy);
      status != NUK_OK) {
    return status;
  }
  copy->header = src->header;
  copy->health = src->health;
  copy->initialHealthFlags = src->initialHealthFlags;
  if (const auto& ops = Pxdb_TypeOps(src->header.type); ops.copy != nullptr) {
    if (const NUK_ReturnStatus status = ops.copy(copy, src); status != NUK_OK) {
      // This runs the type's free on a partly copied object, so a failing copy operation must
      // leave no pointer in it that still belongs to `src`.
      Pxdb_FreePxdbObject(copy);
      return status;
    }
  }
  *result = copy;
  return NUK_OK;
}

NUK_ReturnStatus Pxdb_RefreshPxdbObject(PxdbObject* object) {
  const auto& ops = Pxdb_TypeOps(object->header.type);
  return ops.refresh != nullptr ? ops.refresh(object) : NUK_OK;
}
