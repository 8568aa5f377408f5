#pragma once

// The directory's orders: UUIDs as two little-endian 64-bit words, types by their low seven bits,
// revisions descending. The arena's indices and the store's maps both sort by these.

#include <cstdint>
#include <cstring>

#include "tessr_entry.h"

namespace SimTessr {

inline int Sign(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

inline int CompareUuids(const XeraUuid& a, const XeraUuid& b) {
  uint64_t wordsA[2];
  uint64_t wordsB[2];
  std::memcpy(wordsA, a.bytes, sizeof wordsA);
  std::memcpy(wordsB, b.bytes, sizeof wordsB);
  if (const int first = Sign(wordsA[0], wordsB[0]); first != 0) {
    return first;
  }
  return Sign(wordsA[1], wordsB[1]);
}

inline uint8_t TypeOf(uint8_t typeByte) { return typeByte & kTessrEntryTypeMask; }

// Type ascending, UUID ascending, revision descending.
inline int CompareTypeUuid(const TESSREntryHeader& a, const TESSREntryHeader& b) {
  if (const int type = Sign(TypeOf(a.type), TypeOf(b.type)); type != 0) {
    return type;
  }
  if (const int uuid = CompareUuids(a.uuid, b.uuid); uuid != 0) {
    return uuid;
  }
  return Sign(b.revision, a.revision);
}

// Owner ascending, then as CompareTypeUuid.
inline int CompareOwnerTypeUuid(const TESSREntryHeader& a, const TESSREntryHeader& b) {
  if (const int owner = CompareUuids(a.owner, b.owner); owner != 0) {
    return owner;
  }
  return CompareTypeUuid(a, b);
}

}  // namespace SimTessr
