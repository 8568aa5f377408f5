#pragma once

// The directory arena as the kernel side writes it: a memfd of fixed size, mapped read-write here and
// read-only into every client. Entries live in chains of heap blocks and are linked into the four
// indices. Every change happens inside a Change, which makes the generation word even for its duration
// and odd again at its end, so readers repeat what they read meanwhile. Not thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "arena_tree.h"
#include "base/unique_fd.h"
#include "tessr_arena.h"

namespace SimTessr {

struct ArenaLayout {
  uint64_t size = 64ull << 20;
  uint32_t blockSize = 256;
};

class ArenaWriter {
 public:
  // Throws std::invalid_argument for a layout that the format cannot hold, std::system_error when the
  // memory cannot be had.
  explicit ArenaWriter(const ArenaLayout& layout);
  ArenaWriter(const ArenaWriter&) = delete;
  ~ArenaWriter();

  // Brackets one change.
  class Change {
   public:
    explicit Change(ArenaWriter& arena);
    Change(const Change&) = delete;
    ~Change();

   private:
    ArenaWriter& arena_;
  };

  // Writes the entry into fresh blocks and links it into the indices (the remote ones too when
  // `remote`). Its record's offset, or nothing when the heap has no room.
  std::optional<uint64_t> Insert(const TESSREntryHeader& header, std::span<const uint8_t> value, bool remote);
  // Unlinks an entry that Insert wrote and frees its blocks.
  void Remove(uint64_t record, bool remote);

  int Fd() const { return memory_.Get(); }
  uint64_t Size() const { return layout_.size; }
  const uint8_t* Base() const { return base_; }
  size_t FreeBlocks() const;

 private:
  ArenaTree Tree(TESSRArenaIndex index) const;
  TESSRArenaSuperblock& Superblock() const;
  TESSRArenaBlockHeader& BlockAt(uint64_t offset) const;
  uint32_t BlocksFor(uint32_t valueLength) const;
  bool Allocate(uint32_t count, std::vector<uint32_t>& blocks);
  void FormatSuperblock();
  void WriteChain(const std::vector<uint32_t>& blocks, const TESSREntryHeader& header,
                  std::span<const uint8_t> value);

  ArenaLayout layout_;
  Platform::UniqueFd memory_;
  uint8_t* base_ = nullptr;
  uint64_t firstBlock_ = 0;
  uint64_t untouched_ = 0;  // blocks from here on were never used
  std::vector<uint32_t> freeBlocks_;
};

}  // namespace SimTessr
