#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "base/export.h"

// A source of memory. The allocating operations return null when there is none.
struct MemPool {
  void* (*allocate)(MemPool* pool, size_t size);
  void* (*allocateZeroed)(MemPool* pool, size_t size, size_t count);
  void* (*reallocate)(MemPool* pool, void* memory, size_t size);
  void (*free)(MemPool* pool, void* memory);

  void* Allocate(size_t size) { return allocate(this, size); }
  void* AllocateZeroed(size_t size) { return allocateZeroed(this, size, 1); }
  void* Reallocate(void* memory, size_t size) { return reallocate(this, memory, size); }
  void Free(void* memory) { free(this, memory); }
};

// Fills the pool with malloc, calloc, realloc and free, so that its memory may cross with any other
// user of the standard heap. Such a pool needs no clean-up and may be used from any thread.
// Fault point "pendra.MemPool_InitOnStdHeap"; its allocating operations pass "pendra.MemPool.allocate",
// "pendra.MemPool.allocateZeroed" and "pendra.MemPool.reallocate", so that a test can fail the nth
// allocation.
XERA_EXPORT bool MemPool_InitOnStdHeap(MemPool* pool);

struct StdHeapDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// Owns memory from the standard heap.
template <typename T>
using StdHeapPtr = std::unique_ptr<T, StdHeapDeleter>;
