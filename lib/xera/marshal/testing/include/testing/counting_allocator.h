#pragma once

// An allocator record for tests: it keeps every block it hands out, can fail its nth allocation, and
// aborts on a free of memory that it does not hold. What is still live when it goes is freed.

#include <cstddef>
#include <cstdint>
#include <set>

#include "xera_expr_marshal.h"

namespace Testing {

class CountingAllocator {
 public:
  // Fails the nth allocation, counted from 1; 0 fails none.
  explicit CountingAllocator(uint64_t failAt = 0);
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;
  ~CountingAllocator();

  const XeraExprAllocator* get() const { return &record_; }
  void FailAt(uint64_t n) { failAt_ = n; }

  size_t Live() const { return live_.size(); }
  uint64_t Calls() const { return calls_; }
  bool Fired() const { return failAt_ != 0 && calls_ >= failAt_; }
  // Whether an address came from this allocator and is still live.
  bool Owns(const void* memory) const { return live_.contains(memory); }

 private:
  static void* Allocate(void* context, size_t size);
  static void* AllocateZeroed(void* context, size_t size);
  static void Free(void* context, void* memory);

  XeraExprAllocator record_;
  uint64_t failAt_;
  uint64_t calls_ = 0;
  std::set<const void*> live_;
};

}  // namespace Testing
