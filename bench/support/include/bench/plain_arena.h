#pragma once

// For the floors of the directory's benchmarks: the arena mapped through a device of its own and searched
// in the plainest way. The walks go down the same trees to the same nodes and read the same headers as the
// directory client's, but with none of its work around them: no generation word, no bounds, no lock, no
// query to step. Only for a directory that nothing writes while it is read. Link tessrdev.

#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "status/return_status.h"
#include "tessr_arena.h"
#include "tessr_protocol.h"
#include "tessrdev/tessrdev.h"

namespace Bench {

class PlainArena {
 public:
  // What an index orders by: the owner (in the owner order only), the type, the UUID as two words and the
  // revision, newest first.
  struct Key {
    uint64_t ownerHigh = 0, ownerLow = 0;
    uint8_t type = 0;
    uint64_t uuidHigh = 0, uuidLow = 0;
    uint64_t revision = 0;

    static Key Of(const XeraUuid& owner, uint8_t type, const XeraUuid& uuid, uint64_t revision) {
      Key key;
      std::memcpy(&key.ownerHigh, owner.bytes, 8);
      std::memcpy(&key.ownerLow, owner.bytes + 8, 8);
      key.type = type & kTessrEntryTypeMask;
      std::memcpy(&key.uuidHigh, uuid.bytes, 8);
      std::memcpy(&key.uuidLow, uuid.bytes + 8, 8);
      key.revision = revision;
      return key;
    }
  };

  // Maps the arena of the directory at the device path `device`; stops the process when it cannot.
  explicit PlainArena(const std::string& device) : device_(TessrDev_Open(device.c_str(), O_RDWR)) {
    TESSRHandshakePayload handshake{kTessrHandshakeFlags, kTessrProtocolVersion};
    TESSRMapArenaPayload map{};
    if (device_ < 0 || !Call(TESSROperation::HANDSHAKE, &handshake, sizeof handshake) ||
        !Call(TESSROperation::MAP_ARENA, &map, sizeof map) || map.address == 0) {
      std::abort();
    }
    base_ = reinterpret_cast<const uint8_t*>(map.address);
  }
  PlainArena(const PlainArena&) = delete;
  ~PlainArena() { TessrDev_Close(device_); }

  // The header of the first entry at or after `key` in the index, or null.
  const TESSREntryHeader* Ceiling(TESSRArenaIndex index, const Key& key) const {
    const bool byOwner = IsOwnerOrder(index);
    const TESSREntryHeader* nearest = nullptr;
    for (uint32_t node = Root(index); node != kTessrNodeNone;) {
      const TESSREntryHeader* header = HeaderOf(node);
      const int order = Compare(*header, key, byOwner);
      if (order == 0) {
        return header;
      }
      if (order > 0) {
        nearest = header;
      }
      node = order > 0 ? Left(node) : Right(node);
    }
    return nearest;
  }

  // The header of the entry equal to `key`, or null.
  const TESSREntryHeader* Find(TESSRArenaIndex index, const Key& key) const {
    const bool byOwner = IsOwnerOrder(index);
    for (uint32_t node = Root(index); node != kTessrNodeNone;) {
      const TESSREntryHeader* header = HeaderOf(node);
      const int order = Compare(*header, key, byOwner);
      if (order == 0) {
        return header;
      }
      node = order > 0 ? Left(node) : Right(node);
    }
    return nullptr;
  }

 private:
  bool Call(TESSROperation operation, void* payload, uint32_t length) {
    TESSRRequest request{static_cast<uint32_t>(operation), NUK_NOT_INITIALIZED, length,
                         reinterpret_cast<uintptr_t>(payload)};
    return TessrDev_Control(device_, kTessrRequestCode, &request) == 0 && request.status == NUK_OK;
  }

  static bool IsOwnerOrder(TESSRArenaIndex index) {
    return index == TESSRArenaIndex::kOwner || index == TESSRArenaIndex::kRemoteOwner;
  }

  uint64_t Word64(uint64_t offset) const {
    uint64_t word;
    std::memcpy(&word, base_ + offset, sizeof word);
    return word;
  }
  uint32_t Word32(uint64_t offset) const {
    uint32_t word;
    std::memcpy(&word, base_ + offset, sizeof word);
    return word;
  }

  uint32_t Root(TESSRArenaIndex index) const {
    const uint64_t record =
        Word64(offsetof(TESSRArenaSuperblock, typeUuidRoot) + 8 * static_cast<uint32_t>(index));
    return Left(Word32(record + offsetof(TESSRArenaRoot, anchor)));
  }
  uint32_t Left(uint32_t node) const {
    return Word32(uint64_t{node} * kTessrNodeIndexScale) & kTessrNodeIndexMask;
  }
  uint32_t Right(uint32_t node) const {
    return Word32(uint64_t{node} * kTessrNodeIndexScale + 4) & kTessrNodeIndexMask;
  }
  const TESSREntryHeader* HeaderOf(uint32_t node) const {
    const uintptr_t address = reinterpret_cast<uintptr_t>(base_) + uint64_t{node} * kTessrNodeIndexScale;
    const uintptr_t record = (address - kTessrEntryNodesOffset) & ~uintptr_t{kTessrEntryAlignment - 1};
    return reinterpret_cast<const TESSREntryHeader*>(record + kTessrEntryHeaderOffset);
  }

  template <typename T>
  static int Order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
  }

  // Positive when the entry sorts after the key.
  static int Compare(const TESSREntryHeader& header, const Key& key, bool byOwner) {
    const Key entry = Key::Of(header.owner, header.type, header.uuid, header.revision);
    if (byOwner && (entry.ownerHigh != key.ownerHigh || entry.ownerLow != key.ownerLow)) {
      return entry.ownerHigh != key.ownerHigh ? Order(entry.ownerHigh, key.ownerHigh)
                                              : Order(entry.ownerLow, key.ownerLow);
    }
    if (entry.type != key.type) {
      return Order(entry.type, key.type);
    }
    if (entry.uuidHigh != key.uuidHigh) {
      return Order(entry.uuidHigh, key.uuidHigh);
    }
    if (entry.uuidLow != key.uuidLow) {
      return Order(entry.uuidLow, key.uuidLow);
    }
    return Order(key.revision, entry.revision);
  }

  int device_;
  const uint8_t* base_ = nullptr;
};

}  // namespace Bench
