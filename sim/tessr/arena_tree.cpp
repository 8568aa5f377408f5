#include "arena_tree.h"

#include <algorithm>
#include <cassert>

namespace SimTessr {
namespace {

constexpr uint32_t kHeightBits = 3;
constexpr uint32_t kHeightLowMask = (1u << kHeightBits) - 1;

}  // namespace

void ArenaTree::Init() { SetLeft(anchor_, kTessrNodeNone); }

void ArenaTree::Insert(uint32_t node) {
  InitNode(NodeAt(node));
  SetLeft(anchor_, InsertUnder(Root(), node));
}

void ArenaTree::Remove(uint32_t node) {
  SetLeft(anchor_, RemoveUnder(Root(), node));
  InitNode(NodeAt(node));
}

uint32_t ArenaTree::Root() const { return Left(anchor_); }

void ArenaTree::InitNode(TESSRArenaNode& node) { node = {kTessrNodeNone, kTessrNodeNone}; }

bool ArenaTree::IsUnlinked(const TESSRArenaNode& node) {
  return node.left == kTessrNodeNone && node.right == kTessrNodeNone;
}

uint64_t ArenaTree::HeaderOffset(uint32_t node) {
  const uint64_t offset = uint64_t{node} * kTessrNodeIndexScale;
  return ((offset - kTessrEntryNodesOffset) & ~(kTessrEntryAlignment - 1)) + kTessrEntryHeaderOffset;
}

TESSRArenaNode& ArenaTree::NodeAt(uint32_t node) const {
  return *reinterpret_cast<TESSRArenaNode*>(arena_ + uint64_t{node} * kTessrNodeIndexScale);
}

const TESSREntryHeader& ArenaTree::HeaderOf(uint32_t node) const {
  return *reinterpret_cast<const TESSREntryHeader*>(arena_ + HeaderOffset(node));
}

uint32_t ArenaTree::Left(uint32_t node) const {
  return node == kTessrNodeNone ? kTessrNodeNone : NodeAt(node).left & kTessrNodeIndexMask;
}

uint32_t ArenaTree::Right(uint32_t node) const {
  return node == kTessrNodeNone ? kTessrNodeNone : NodeAt(node).right & kTessrNodeIndexMask;
}

// An absent node has height 0.
uint32_t ArenaTree::Height(uint32_t node) const {
  if (node == kTessrNodeNone) {
    return 0;
  }
  const TESSRArenaNode& links = NodeAt(node);
  return (links.left >> kTessrNodeHeightShift) << kHeightBits | links.right >> kTessrNodeHeightShift;
}

void ArenaTree::SetLeft(uint32_t node, uint32_t child) {
  uint32_t& word = NodeAt(node).left;
  word = (word & ~kTessrNodeIndexMask) | child;
}

void ArenaTree::SetRight(uint32_t node, uint32_t child) {
  uint32_t& word = NodeAt(node).right;
  word = (word & ~kTessrNodeIndexMask) | child;
}

void ArenaTree::SetHeight(uint32_t node, uint32_t height) {
  assert(height <= kTessrMaxNodeHeight);
  TESSRArenaNode& links = NodeAt(node);
  links.left = (links.left & kTessrNodeIndexMask) | (height >> kHeightBits) << kTessrNodeHeightShift;
  links.right = (links.right & kTessrNodeIndexMask) | (height & kHeightLowMask) << kTessrNodeHeightShift;
}

void ArenaTree::UpdateHeight(uint32_t node) {
  SetHeight(node, std::max(Height(Left(node)), Height(Right(node))) + 1);
}

uint32_t ArenaTree::RotateLeft(uint32_t node) {
  const uint32_t right = Right(node);
  SetRight(node, Left(right));
  SetLeft(right, node);
  UpdateHeight(node);
  UpdateHeight(right);
  return right;
}

uint32_t ArenaTree::RotateRight(uint32_t node) {
  const uint32_t left = Left(node);
  SetLeft(node, Right(left));
  SetRight(left, node);
  UpdateHeight(node);
  UpdateHeight(left);
  return left;
}

uint32_t ArenaTree::Rebalance(uint32_t node) {
  const uint32_t left = Left(node);
  const uint32_t right = Right(node);
  if (Height(right) + 1 < Height(left)) {
    if (Height(Right(left)) > Height(Left(left))) {
      SetLeft(node, RotateLeft(left));
    }
    return RotateRight(node);
  }
  if (Height(left) + 1 < Height(right)) {
    if (Height(Left(right)) > Height(Right(right))) {
      SetRight(node, RotateRight(right));
    }
    return RotateLeft(node);
  }
  return node;
}

uint32_t ArenaTree::InsertUnder(uint32_t at, uint32_t node) {
  if (at == kTessrNodeNone) {
    SetHeight(node, 1);
    return node;
  }
  const int order = compare_(HeaderOf(node), HeaderOf(at));
  if (order == 0) {
    return at;
  }
  if (order < 0) {
    SetLeft(at, InsertUnder(Left(at), node));
  } else {
    SetRight(at, InsertUnder(Right(at), node));
  }
  UpdateHeight(at);
  return Rebalance(at);
}

uint32_t ArenaTree::RemoveUnder(uint32_t at, uint32_t node) {
  if (at == kTessrNodeNone) {
    return kTessrNodeNone;
  }
  const int order = compare_(HeaderOf(node), HeaderOf(at));
  if (order < 0) {
    SetLeft(at, RemoveUnder(Left(at), node));
  } else if (order > 0) {
    SetRight(at, RemoveUnder(Right(at), node));
  } else {
    const uint32_t left = Left(at);
    const uint32_t right = Right(at);
    if (left == kTessrNodeNone) {
      return right;
    }
    if (right == kTessrNodeNone) {
      return left;
    }
    uint32_t successor = kTessrNodeNone;
    const uint32_t rest = RemoveLeftmost(right, &successor);
    SetLeft(successor, left);
    SetRight(successor, rest);
    at = successor;
  }
  UpdateHeight(at);
  return Rebalance(at);
}

uint32_t ArenaTree::RemoveLeftmost(uint32_t at, uint32_t* leftmost) {
  if (Left(at) == kTessrNodeNone) {
    *leftmost = at;
    return Right(at);
  }
  SetLeft(at, RemoveLeftmost(Left(at), leftmost));
  UpdateHeight(at);
  return Rebalance(at);
}

}  // namespace SimTessr
