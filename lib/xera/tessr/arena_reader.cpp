#include "arena_reader.h"

#include <algorithm>
#include <cstring>

namespace TessrArenaReader {
namespace {

const uint32_t* GenerationWord(const TessrArena& arena) {
  return reinterpret_cast<const uint32_t*>(arena.base + offsetof(TESSRArenaSuperblock, generation));
}

uint64_t Load64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

uint32_t Load32(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

uint32_t AwaitConsistent(const TessrArena& arena) {
  for (;;) {
    const uint32_t generation = __atomic_load_n(GenerationWord(arena), __ATOMIC_ACQUIRE);
    if ((generation & 1) != 0) {
      return generation;
    }
    __builtin_ia32_pause();
  }
}

bool StillAt(const TessrArena& arena, uint32_t generation) {
  // The arena's bytes are read with plain loads; keep the compiler from moving them past this one. x86
  // does not reorder loads with older loads, so no fence is needed beyond that.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  return __atomic_load_n(GenerationWord(arena), __ATOMIC_ACQUIRE) == generation;
}

OrderedUuid OrderedUuid::Of(const XeraUuid& uuid) { return {Load64(uuid.bytes), Load64(uuid.bytes + 8)}; }

void OrderedUuid::Store(XeraUuid* uuid) const {
  std::memcpy(uuid->bytes, &high, sizeof high);
  std::memcpy(uuid->bytes + 8, &low, sizeof low);
}

SearchKey SearchKey::Of(const TESSRQuery& query) {
  return {OrderedUuid::Of(query.uuid), OrderedUuid::Of(query.owner), query.revision,
          static_cast<uint8_t>(query.type & kTessrEntryTypeMask)};
}

SearchKey KeyOfHeader(const uint8_t* header) {
  return {{Load64(header + offsetof(TESSREntryHeader, uuid)),
           Load64(header + offsetof(TESSREntryHeader, uuid) + 8)},
          {Load64(header + offsetof(TESSREntryHeader, owner)),
           Load64(header + offsetof(TESSREntryHeader, owner) + 8)},
          Load64(header + offsetof(TESSREntryHeader, revision)),
          static_cast<uint8_t>(header[offsetof(TESSREntryHeader, type)] & kTessrEntryTypeMask)};
}

int CompareKeys(const SearchKey& entry, const SearchKey& key, bool byOwner) {
  if (byOwner && entry.owner != key.owner) {
    return entry.owner < key.owner ? -1 : 1;
  }
  if (entry.type != key.type) {
    return Order(entry.type, key.type);
  }
  if (entry.uuid != key.uuid) {
    return entry.uuid < key.uuid ? -1 : 1;
  }
  // Revisions sort descending, so that the newest comes first.
  return Order(key.revision, entry.revision);
}

// The two walks that every find makes have the checks of each step inlined into their loop: called one by
// one, the loads, comparisons and key reads cost a scan about as much again as the walk's own memory.
[[gnu::flatten]] uint32_t TreeWalk::Find(const SearchKey& key) {
  Node node;
  bool present = Root(&node);
  while (present) {
    const int order = Compare(node, key);
    if (order == 0) {
      return node.index;
    }
    present = Load(order > 0 ? node.left : node.right, &node);
  }
  return kTessrNodeNone;
}

[[gnu::flatten]] uint32_t TreeWalk::Bound(const SearchKey& key, bool after, bool inclusive) {
  // The last node where the walk turned towards the key from the side asked for.
  uint32_t nearest = kTessrNodeNone;
  Node node;
  bool present = Root(&node);
  while (present) {
    const int order = Compare(node, key);
    if (order == 0 && inclusive) {
      return node.index;
    }
    const bool onSide = after ? order > 0 : order < 0;
    if (onSide) {
      nearest = node.index;
    }
    // A nearer node on the side asked for lies back towards the key; from any other node, that side
    // lies beyond it.
    present = Load(onSide == after ? node.left : node.right, &node);
  }
  return broken_ ? kTessrNodeNone : nearest;
}

uint32_t TreeWalk::End(bool first) {
  Node node;
  if (!Root(&node)) {
    return kTessrNodeNone;
  }
  uint32_t end = node.index;
  while (Load(first ? node.left : node.right, &node)) {
    end = node.index;
  }
  return broken_ ? kTessrNodeNone : end;
}

uint32_t TreeWalk::Beside(uint32_t node, bool after) {
  Node self;
  if (!Load(node, &self)) {
    return kTessrNodeNone;
  }
  const uint64_t header = HeaderOffset(node);
  if (header + sizeof(TESSREntryHeader) > arena_.size) {
    broken_ = true;
    return kTessrNodeNone;
  }
  // The node's own load is not a step of the walk from the root.
  steps_ = 0;
  return Bound(KeyOfHeader(arena_.base + header), after, false);
}

uint64_t TreeWalk::HeaderOffset(uint32_t node) const {
  // The kernel places records at 32-byte boundaries of the address, so round the address, not the
  // offset. Load admits no node below offset 16, so the result is never before the arena's start.
  const uintptr_t base = reinterpret_cast<uintptr_t>(arena_.base);
  const uintptr_t nodeAddress = base + uint64_t{node} * kTessrNodeIndexScale;
  const uintptr_t record = (nodeAddress - kTessrEntryNodesOffset) & ~uintptr_t{kTessrEntryAlignment - 1};
  return record + kTessrEntryHeaderOffset - base;
}

bool TreeWalk::Root(Node* node) {
  Node anchor;
  return Load(tree_.anchor, &anchor) && Load(anchor.left, node);
}

bool TreeWalk::Load(uint32_t index, Node* node) {
  if (index == kTessrNodeNone || broken_) {
    return false;
  }
  const uint64_t offset = uint64_t{index} * kTessrNodeIndexScale;
  if (++steps_ > kMaxWalkSteps || offset < kTessrEntryNodesOffset ||
      offset + sizeof(TESSRArenaNode) > arena_.size) {
    broken_ = true;
    return false;
  }
  const uint8_t* bytes = arena_.base + offset;
  *node = {index, Load32(bytes) & kTessrNodeIndexMask, Load32(bytes + 4) & kTessrNodeIndexMask};
  return true;
}

int TreeWalk::Compare(const Node& node, const SearchKey& key) {
  const uint64_t header = HeaderOffset(node.index);
  if (header + sizeof(TESSREntryHeader) > arena_.size) {
    broken_ = true;
    // Going left leads nowhere once the walk is broken; Load refuses every further step.
    return 1;
  }
  return CompareKeys(KeyOfHeader(arena_.base + header), key, tree_.byOwner);
}

ChainCopy::ChainCopy(const TessrArena& arena, uint64_t offset) : arena_(arena) {
  if (!Enter(offset - offset % arena.blockSize)) {
    return;
  }
  const uint64_t into = offset - data_;
  if (offset < data_ || into >= dataLength_) {
    dataLength_ = 0;
    return;
  }
  position_ = into;
}

uint64_t ChainCopy::Copy(void* destination, uint64_t count) {
  auto* out = static_cast<uint8_t*>(destination);
  uint64_t copied = 0;
  while (copied < count && dataLength_ != 0) {
    const uint64_t part = std::min(count - copied, dataLength_ - position_);
    std::memcpy(out + copied, arena_.base + data_ + position_, part);
    copied += part;
    position_ += part;
    if (position_ == dataLength_ && !Enter(next_)) {
      break;
    }
  }
  return copied;
}

bool ChainCopy::Enter(uint64_t block) {
  dataLength_ = 0;
  if (block % arena_.blockSize != 0 || block < arena_.firstBlock ||
      block + sizeof(TESSRArenaBlockHeader) > arena_.size) {
    return false;
  }
  const uint32_t next = Load32(arena_.base + block + offsetof(TESSRArenaBlockHeader, next));
  const uint32_t lengthWord = Load32(arena_.base + block + offsetof(TESSRArenaBlockHeader, lengthWord));
  const uint64_t length = lengthWord >> kTessrBlockLengthShift;
  const uint64_t span = arena_.blockSize * ((lengthWord & kTessrBlockLarge) != 0 ? kTessrLargeBlockSpan : 1);
  const uint64_t data = block + sizeof(TESSRArenaBlockHeader);
  if (length == 0 || length + sizeof(TESSRArenaBlockHeader) > span || data + length > arena_.size) {
    return false;
  }
  data_ = data;
  dataLength_ = length;
  position_ = 0;
  next_ = next;
  return true;
}

}  // namespace TessrArenaReader
