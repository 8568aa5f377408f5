/*
 * Fills a MemPool with functions that forward to the standard heap. They ignore the pool argument
 * and keep no state; the allocating ones first pass a fault point that can turn them into a null
 * result.
 */
#include "pendra/mem_pool.h"

#include "base/faults.h"

namespace {

bool Refused(const char* point) { return Platform::Faults::Pass(point) != 0; }

void* Allocate(MemPool* /*pool*/, size_t size) {
  return Refused("pendra.MemPool.allocate") ? nullptr : std::malloc(size);
}

void* AllocateZeroed(MemPool* /*pool*/, size_t size, size_t count) {
  // calloc returns null when count times size overflows, never a block that is too short.
  return Refused("pendra.MemPool.allocateZeroed") ? nullptr : std::calloc(count, size);
}

// A refused reallocation leaves the memory as it was, like realloc.
void* Reallocate(MemPool* /*pool*/, void* memory, size_t size) {
  return Refused("pendra.MemPool.reallocate") ? nullptr : std::realloc(memory, size);
}

void Free(MemPool* /*pool*/, void* memory) { std::free(memory); }

}  // namespace

bool MemPool_InitOnStdHeap(MemPool* pool) {
  if (Refused("pendra.MemPool_InitOnStdHeap")) {
    // The pool is left unwritten here, so its function pointers must not be used.
    return false;
  }
  *pool = {.allocate = Allocate, .allocateZeroed = AllocateZeroed, .reallocate = Reallocate, .free = Free};
  return true;
}
