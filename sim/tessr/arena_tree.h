#pragma once

// One index of the arena: an AVL tree whose nodes are the 8-byte index nodes inside the entry records,
// linked by node index (offset / 8). The writer's side only: init, insert and remove, each rebalancing on
// the way back up. Call them inside a generation bracket (ArenaWriter::Change). Not thread-safe.

#include <cstdint>

#include "tessr_arena.h"

namespace SimTessr {

class ArenaTree {
 public:
  using Compare = int (*)(const TESSREntryHeader& a, const TESSREntryHeader& b);

  ArenaTree(uint8_t* arena, uint32_t anchor, Compare compare)
      : arena_(arena), anchor_(anchor), compare_(compare) {}

  // Empties the tree.
  void Init();
  // Links the node in; a node equal to one in the tree leaves the tree unchanged.
  void Insert(uint32_t node);
  // Unlinks the node, which must be in the tree, and leaves it unlinked with height 0.
  void Remove(uint32_t node);

  uint32_t Root() const;
  static void InitNode(TESSRArenaNode& node);
  static bool IsUnlinked(const TESSRArenaNode& node);
  // The entry header that a node belongs to, as an offset.
  static uint64_t HeaderOffset(uint32_t node);

 private:
  TESSRArenaNode& NodeAt(uint32_t node) const;
  const TESSREntryHeader& HeaderOf(uint32_t node) const;
  uint32_t Left(uint32_t node) const;
  uint32_t Right(uint32_t node) const;
  uint32_t Height(uint32_t node) const;
  void SetLeft(uint32_t node, uint32_t child);
  void SetRight(uint32_t node, uint32_t child);
  void SetHeight(uint32_t node, uint32_t height);
  void UpdateHeight(uint32_t node);
  uint32_t RotateLeft(uint32_t node);
  uint32_t RotateRight(uint32_t node);
  uint32_t Rebalance(uint32_t node);
  uint32_t InsertUnder(uint32_t at, uint32_t node);
  uint32_t RemoveUnder(uint32_t at, uint32_t node);
  uint32_t RemoveLeftmost(uint32_t at, uint32_t* leftmost);

  uint8_t* arena_;
  uint32_t anchor_;
  Compare compare_;
};

}  // namespace SimTessr
