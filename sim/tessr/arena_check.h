#pragma once

// For tests: reads a consistent arena the way any reader may, checks every invariant of the format, and
// gives back the entries of each index in order with their values. The caller holds the arena still.

#include <cstdint>
#include <string>
#include <vector>

#include "tessr_arena.h"

namespace SimTessr {

struct CheckedEntry {
  TESSREntryHeader header;
  std::vector<uint8_t> value;
};

struct CheckedArena {
  std::vector<std::string> faults;                           // empty when every invariant holds
  std::vector<CheckedEntry> indices[kTessrArenaIndexCount];  // in each index's order
};

CheckedArena CheckArena(const uint8_t* arena, uint64_t size);

}  // namespace SimTessr
