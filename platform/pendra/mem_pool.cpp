#include "pendra/mem_pool.h"

#include "base/faults.h"

bool MemPool_InitOnStdHeap(MemPool* pool) {
  if (Platform::Faults::Pass("pendra.MemPool_InitOnStdHeap") != 0) {
    return false;
  }
  *pool = {
      .allocate = [](MemPool*, size_t size) { return std::malloc(size); },
      .allocateZeroed = [](MemPool*, size_t size, size_t count) { return std::calloc(count, size); },
      .reallocate = [](MemPool*, void* memory, size_t size) { return std::realloc(memory, size); },
      .free = [](MemPool*, void* memory) { std::free(memory); },
  };
  return true;
}
