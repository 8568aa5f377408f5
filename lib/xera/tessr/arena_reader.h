#pragma once

// What the arena's lookups share: the generation word, the search key, bounded tree walks and block
// chains. Every reader here checks each offset against the arena's size before it touches the bytes, and
// reports a broken structure instead of following it; whether that means a torn read or a broken arena is
// for the caller to tell by the generation.

#include <cstddef>
#include <cstdint>

#include "arena.h"

namespace TessrArenaReader {

// No tree of 2^29 nodes is this deep; a walk that goes further runs in a cycle.
inline constexpr uint32_t kMaxWalkSteps = kTessrMaxNodeHeight + 1;

// Spins until the generation is odd, and gives it.
uint32_t AwaitConsistent(const TessrArena& arena);
// Whether nothing was written since AwaitConsistent gave `generation`: the reads before this call are
// then one consistent picture.
bool StillAt(const TessrArena& arena, uint32_t generation);

// A UUID as the directory orders it: two little-endian words.
struct OrderedUuid {
  uint64_t high;  // bytes 0 to 7, compared first
  uint64_t low;   // bytes 8 to 15

  static OrderedUuid Of(const XeraUuid& uuid);
  void Store(XeraUuid* uuid) const;
  friend bool operator==(const OrderedUuid& a, const OrderedUuid& b) {
    return a.high == b.high && a.low == b.low;
  }
  friend bool operator<(const OrderedUuid& a, const OrderedUuid& b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
  }
  friend bool operator>(const OrderedUuid& a, const OrderedUuid& b) { return b < a; }
};

// A query as an index orders it, laid out in the entry header's terms.
struct SearchKey {
  OrderedUuid uuid;
  OrderedUuid owner;
  uint64_t revision;
  uint8_t type;  // low seven bits

  static SearchKey Of(const TESSRQuery& query);
};

// The bytes that the orders compare, read from an entry header in place.
SearchKey KeyOfHeader(const uint8_t* header);

// Negative, 0 or positive as the entry header's key sorts before, with or after `key`.
int CompareKeys(const SearchKey& entry, const SearchKey& key, bool byOwner);

// One walk over one tree, which answers one question. A walk that meets an index outside the arena or
// takes more than kMaxWalkSteps steps gives no node and is marked broken. Each question answers
// kTessrNodeNone when no node fits.
class TreeWalk {
 public:
  TreeWalk(const TessrArena& arena, const TessrTree& tree) : arena_(arena), tree_(tree) {}

  // The node equal to `key`.
  uint32_t Find(const SearchKey& key);
  // The first node at or after `key`, and the last one at or before it.
  uint32_t Ceiling(const SearchKey& key) { return Bound(key, true, true); }
  uint32_t Floor(const SearchKey& key) { return Bound(key, false, true); }
  // The first and the last node of the tree.
  uint32_t First() { return End(true); }
  uint32_t Last() { return End(false); }
  // The node that sorts next after `node`, and the one next before it; `node` is one that a walk of
  // this tree gave.
  uint32_t Successor(uint32_t node) { return Beside(node, true); }
  uint32_t Predecessor(uint32_t node) { return Beside(node, false); }
  bool Broken() const { return broken_; }

  // The offset of the header of the entry that `node` (one that this walk gave) belongs to.
  uint64_t HeaderOffset(uint32_t node) const;

 private:
  struct Node {
    uint32_t index;
    uint32_t left;
    uint32_t right;
  };

  // The nearest node after (or before) `key`; with `inclusive`, a node equal to it.
  uint32_t Bound(const SearchKey& key, bool after, bool inclusive);
  uint32_t End(bool first);
  uint32_t Beside(uint32_t node, bool after);
  bool Root(Node* node);
  bool Load(uint32_t index, Node* node);
  // Positive when the node's entry sorts after the key, so that the walk goes left.
  int Compare(const Node& node, const SearchKey& key);

  const TessrArena& arena_;
  const TessrTree& tree_;
  uint32_t steps_ = 0;
  bool broken_ = false;
};

// Copies out of a block chain, continuing where the last copy stopped.
class ChainCopy {
 public:
  // `offset` lies in the data of the block it falls in, or the chain is empty.
  ChainCopy(const TessrArena& arena, uint64_t offset);

  // Up to `count` bytes; fewer when the chain ends.
  uint64_t Copy(void* destination, uint64_t count);

 private:
  bool Enter(uint64_t block);

  const TessrArena& arena_;
  uint64_t data_ = 0;        // offset of the current block's data
  uint64_t dataLength_ = 0;  // 0 once the chain has ended
  uint64_t position_ = 0;
  uint32_t next_ = 0;
};

}  // namespace TessrArenaReader
