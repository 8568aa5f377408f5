#pragma once

// The handles of one directory context. A handle is valid while slot (handle mod 256) holds exactly that
// number, so at most 256 exist at once and a number comes back only after the counter has wrapped. Not
// thread-safe: the context's main lock guards it.

#include <array>
#include <cstdint>
#include <optional>

inline constexpr uint32_t kTessrInvalidHandle = 0xFFFFFFFF;
inline constexpr uint32_t kTessrHandleSlots = 256;

class TessrHandleTable {
 public:
  TessrHandleTable() { FreeAll(); }

  // The next free number from the counter on, or none when all slots are taken.
  std::optional<uint32_t> Allocate();
  // Whether the handle is the one in its slot.
  bool Holds(uint32_t handle) const;
  // False, with nothing changed, when it is not.
  bool Release(uint32_t handle);
  void FreeAll();

 private:
  static uint32_t SlotOf(uint32_t handle) { return handle % kTessrHandleSlots; }

  std::array<uint32_t, kTessrHandleSlots> slots_;
  uint32_t next_ = 0;
};
