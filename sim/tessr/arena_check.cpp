#include "arena_check.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "arena_tree.h"
#include "order.h"

namespace SimTessr {
namespace {

class Checker {
 public:
  Checker(const uint8_t* arena, uint64_t size) : arena_(arena), size_(size) {
    std::memcpy(&superblock_, arena, sizeof superblock_);
  }

  CheckedArena Run() {
    CheckSuperblock();
    if (result_.faults.empty()) {
      const uint64_t roots[] = {superblock_.typeUuidRoot, superblock_.ownerRoot,
                                superblock_.remoteTypeUuidRoot, superblock_.remoteOwnerRoot};
      for (uint32_t index = 0; index < kTessrArenaIndexCount; ++index) {
        CheckTree(index, roots[index]);
      }
    }
    return result_;
  }

 private:
  void Fault(std::string text) { result_.faults.push_back(std::move(text)); }

  void CheckSuperblock() {
    if (std::memcmp(superblock_.magic, kTessrArenaMagic, sizeof superblock_.magic) != 0) {
      Fault("bad magic");
    }
    if (superblock_.size != size_ || superblock_.blockSize < kTessrMinBlockSize ||
        superblock_.firstBlock % superblock_.blockSize != 0 ||
        superblock_.firstBlock < kTessrArenaHeapStart) {
      Fault("bad geometry");
    }
    if (superblock_.generation % 2 != 1) {
      Fault("generation is even");
    }
  }

  TESSRArenaNode NodeAt(uint32_t node) const {
    TESSRArenaNode links;
    std::memcpy(&links, arena_ + uint64_t{node} * kTessrNodeIndexScale, sizeof links);
    return links;
  }

  TESSREntryHeader HeaderOf(uint32_t node) const {
    TESSREntryHeader header;
    std::memcpy(&header, arena_ + ArenaTree::HeaderOffset(node), sizeof header);
    return header;
  }

  static uint32_t HeightOf(const TESSRArenaNode& links) {
    return (links.left >> kTessrNodeHeightShift) << 3 | links.right >> kTessrNodeHeightShift;
  }

  void CheckTree(uint32_t index, uint64_t rootOffset) {
    if (rootOffset < kTessrArenaRootsOffset || rootOffset + sizeof(TESSRArenaRoot) > size_) {
      Fault("root record out of bounds");
      return;
    }
    TESSRArenaRoot root;
    std::memcpy(&root, arena_ + rootOffset, sizeof root);
    visited_.clear();
    Walk(index, NodeAt(root.anchor).left & kTessrNodeIndexMask, 0);
    const auto compare = index % 2 == 0 ? CompareTypeUuid : CompareOwnerTypeUuid;
    const auto& entries = result_.indices[index];
    for (size_t i = 1; i < entries.size(); ++i) {
      if (compare(entries[i - 1].header, entries[i].header) >= 0) {
        Fault("index " + std::to_string(index) + " out of order");
      }
    }
  }

  // The height of the subtree, after checking it.
  uint32_t Walk(uint32_t index, uint32_t node, uint32_t depth) {
    if (node == kTessrNodeNone) {
      return 0;
    }
    if (depth > kTessrMaxNodeHeight || !visited_.insert(node).second ||
        uint64_t{node} * kTessrNodeIndexScale < superblock_.firstBlock ||
        uint64_t{node} * kTessrNodeIndexScale + sizeof(TESSRArenaNode) > size_) {
      Fault("bad link in index " + std::to_string(index));
      return 0;
    }
    const uint64_t record = ArenaTree::HeaderOffset(node) - kTessrEntryHeaderOffset;
    if (uint64_t{node} * kTessrNodeIndexScale !=
        record + kTessrEntryNodesOffset + index * sizeof(TESSRArenaNode)) {
      Fault("node in the wrong slot of its record");
    }
    const TESSRArenaNode links = NodeAt(node);
    const uint32_t left = Walk(index, links.left & kTessrNodeIndexMask, depth + 1);
    result_.indices[index].push_back({HeaderOf(node), ValueOf(record)});
    const uint32_t right = Walk(index, links.right & kTessrNodeIndexMask, depth + 1);
    if (HeightOf(links) != std::max(left, right) + 1) {
      Fault("wrong height");
    }
    if (left > right + 1 || right > left + 1) {
      Fault("unbalanced node");
    }
    return std::max(left, right) + 1;
  }

  // Follows the record's chain, checking each block as a reader does.
  std::vector<uint8_t> ValueOf(uint64_t record) {
    const TESSREntryHeader header = HeaderOf(static_cast<uint32_t>((record + kTessrEntryNodesOffset) / 8));
    std::vector<uint8_t> value;
    uint64_t block = record;
    uint64_t position = kTessrEntryValueOffset - sizeof(TESSRArenaBlockHeader);
    while (value.size() < header.valueLength) {
      if (block < superblock_.firstBlock || block % superblock_.blockSize != 0 ||
          block + superblock_.blockSize > size_) {
        Fault("chain leaves the heap");
        break;
      }
      TESSRArenaBlockHeader links;
      std::memcpy(&links, arena_ + block, sizeof links);
      const uint64_t length = links.lengthWord >> kTessrBlockLengthShift;
      if (length == 0 || length + sizeof links > superblock_.blockSize ||
          (links.lengthWord & kTessrBlockLarge) != 0 || position > length) {
        Fault("invalid block in a chain");
        break;
      }
      const uint8_t* data = arena_ + block + sizeof links;
      value.insert(value.end(), data + position, data + length);
      block = links.next;
      position = 0;
    }
    if (value.size() != header.valueLength) {
      Fault("value of the wrong length");
    }
    return value;
  }

  const uint8_t* arena_;
  uint64_t size_;
  TESSRArenaSuperblock superblock_;
  std::set<uint32_t> visited_;
  CheckedArena result_;
};

}  // namespace

CheckedArena CheckArena(const uint8_t* arena, uint64_t size) { return Checker(arena, size).Run(); }

}  // namespace SimTessr
