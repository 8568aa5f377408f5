#include "testing/counting_allocator.h"

#include <cstdlib>
#include <cstring>

namespace Testing {

CountingAllocator::CountingAllocator(uint64_t failAt)
    : record_{Allocate, AllocateZeroed, Free, this}, failAt_(failAt) {}

CountingAllocator::~CountingAllocator() {
  for (const void* memory : live_) {
    std::free(const_cast<void*>(memory));
  }
}

void* CountingAllocator::Allocate(void* context, size_t size) {
  auto* self = static_cast<CountingAllocator*>(context);
  if (++self->calls_ == self->failAt_) {
    return nullptr;
  }
  void* memory = std::malloc(size);
  self->live_.insert(memory);
  return memory;
}

void* CountingAllocator::AllocateZeroed(void* context, size_t size) {
  void* memory = Allocate(context, size);
  if (memory != nullptr) {
    std::memset(memory, 0, size);
  }
  return memory;
}

void CountingAllocator::Free(void* context, void* memory) {
  auto* self = static_cast<CountingAllocator*>(context);
  if (self->live_.erase(memory) != 1) {
    std::abort();  // Freed twice, or never ours.
  }
  std::free(memory);
}

}  // namespace Testing
