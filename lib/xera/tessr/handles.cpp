#include "handles.h"

std::optional<uint32_t> TessrHandleTable::Allocate() {
  uint32_t candidate = next_;
  for (uint32_t tried = 0; tried < kTessrHandleSlots; ++tried, ++candidate) {
    // The invalid number never becomes a handle, though its slot serves the numbers that share it.
    if (candidate == kTessrInvalidHandle) {
      continue;
    }
    if (slots_[SlotOf(candidate)] == kTessrInvalidHandle) {
      slots_[SlotOf(candidate)] = candidate;
      next_ = candidate + 1;
      return candidate;
    }
  }
  return std::nullopt;
}

bool TessrHandleTable::Holds(uint32_t handle) const {
  return handle != kTessrInvalidHandle && slots_[SlotOf(handle)] == handle;
}

bool TessrHandleTable::Release(uint32_t handle) {
  if (!Holds(handle)) {
    return false;
  }
  slots_[SlotOf(handle)] = kTessrInvalidHandle;
  return true;
}

void TessrHandleTable::FreeAll() { slots_.fill(kTessrInvalidHandle); }
