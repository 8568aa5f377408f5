#include "arena_writer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "order.h"

namespace SimTessr {
namespace {

// Node indices have 29 bits and block links 32, so no offset may reach 4 GiB.
constexpr uint64_t kLargestArena = 1ull << 32;

constexpr ArenaTree::Compare kOrders[kTessrArenaIndexCount] = {CompareTypeUuid, CompareOwnerTypeUuid,
                                                               CompareTypeUuid, CompareOwnerTypeUuid};

uint64_t RootOffset(uint32_t index) { return kTessrArenaRootsOffset + index * sizeof(TESSRArenaRoot); }

uint32_t NodeIndex(uint64_t record, uint32_t slot) {
  return static_cast<uint32_t>((record + kTessrEntryNodesOffset) / kTessrNodeIndexScale + slot);
}

bool IsRemoteIndex(uint32_t index) {
  return index == static_cast<uint32_t>(TESSRArenaIndex::kRemoteTypeUuid) ||
         index == static_cast<uint32_t>(TESSRArenaIndex::kRemoteOwner);
}

void CheckLayout(const ArenaLayout& layout) {
  if (layout.blockSize < kTessrMinBlockSize || layout.blockSize % kTessrEntryAlignment != 0) {
    throw std::invalid_argument("arena block size must be a multiple of 32, at least 128");
  }
  if (layout.size > kLargestArena || layout.size < kTessrArenaHeapStart + 2ull * layout.blockSize ||
      layout.size % layout.blockSize != 0) {
    throw std::invalid_argument("arena size must be a multiple of the block size, below 4 GiB");
  }
}

}  // namespace

ArenaWriter::ArenaWriter(const ArenaLayout& layout) : layout_(layout) {
  CheckLayout(layout);
  memory_.Reset(memfd_create("tessr-arena", MFD_CLOEXEC));
  if (!memory_ || ftruncate(memory_.Get(), static_cast<off_t>(layout.size)) != 0) {
    throw std::system_error(errno, std::generic_category(), "arena memory");
  }
  void* mapped = mmap(nullptr, layout.size, PROT_READ | PROT_WRITE, MAP_SHARED, memory_.Get(), 0);
  if (mapped == MAP_FAILED) {
    throw std::system_error(errno, std::generic_category(), "arena mapping");
  }
  base_ = static_cast<uint8_t*>(mapped);
  firstBlock_ = (kTessrArenaHeapStart + layout.blockSize - 1) / layout.blockSize * layout.blockSize;
  untouched_ = firstBlock_;
  FormatSuperblock();
}

ArenaWriter::~ArenaWriter() { munmap(base_, layout_.size); }

ArenaWriter::Change::Change(ArenaWriter& arena) : arena_(arena) {
  std::atomic_ref(arena_.Superblock().generation).fetch_add(1, std::memory_order_acq_rel);
}

ArenaWriter::Change::~Change() {
  std::atomic_ref(arena_.Superblock().generation).fetch_add(1, std::memory_order_release);
}

std::optional<uint64_t> ArenaWriter::Insert(const TESSREntryHeader& header, std::span<const uint8_t> value,
                                            bool remote) {
  std::vector<uint32_t> blocks;
  if (!Allocate(BlocksFor(static_cast<uint32_t>(value.size())), blocks)) {
    return std::nullopt;
  }
  WriteChain(blocks, header, value);
  const uint64_t record = blocks.front();
  for (uint32_t index = 0; index < kTessrArenaIndexCount; ++index) {
    if (remote || !IsRemoteIndex(index)) {
      Tree(static_cast<TESSRArenaIndex>(index)).Insert(NodeIndex(record, index));
    }
  }
  return record;
}

void ArenaWriter::Remove(uint64_t record, bool remote) {
  for (uint32_t index = 0; index < kTessrArenaIndexCount; ++index) {
    if (remote || !IsRemoteIndex(index)) {
      Tree(static_cast<TESSRArenaIndex>(index)).Remove(NodeIndex(record, index));
    }
  }
  for (uint64_t block = record; block != kTessrBlockChainEnd;) {
    TESSRArenaBlockHeader& header = BlockAt(block);
    const uint64_t next = header.next;
    header = {kTessrBlockChainEnd, 0};
    freeBlocks_.push_back(static_cast<uint32_t>(block));
    block = next;
  }
}

size_t ArenaWriter::FreeBlocks() const {
  return freeBlocks_.size() + (layout_.size - untouched_) / layout_.blockSize;
}

ArenaTree ArenaWriter::Tree(TESSRArenaIndex index) const {
  const auto slot = static_cast<uint32_t>(index);
  const auto& root = *reinterpret_cast<const TESSRArenaRoot*>(base_ + RootOffset(slot));
  return ArenaTree(base_, root.anchor, kOrders[slot]);
}

TESSRArenaSuperblock& ArenaWriter::Superblock() const {
  return *reinterpret_cast<TESSRArenaSuperblock*>(base_);
}

TESSRArenaBlockHeader& ArenaWriter::BlockAt(uint64_t offset) const {
  return *reinterpret_cast<TESSRArenaBlockHeader*>(base_ + offset);
}

// The first block holds the record and the start of the value; each further block the next part.
uint32_t ArenaWriter::BlocksFor(uint32_t valueLength) const {
  const uint64_t inFirst = layout_.blockSize - kTessrEntryValueOffset;
  if (valueLength <= inFirst) {
    return 1;
  }
  const uint64_t perBlock = layout_.blockSize - sizeof(TESSRArenaBlockHeader);
  return static_cast<uint32_t>(1 + (valueLength - inFirst + perBlock - 1) / perBlock);
}

bool ArenaWriter::Allocate(uint32_t count, std::vector<uint32_t>& blocks) {
  if (count > FreeBlocks()) {
    return false;
  }
  while (blocks.size() < count && !freeBlocks_.empty()) {
    blocks.push_back(freeBlocks_.back());
    freeBlocks_.pop_back();
  }
  while (blocks.size() < count) {
    blocks.push_back(static_cast<uint32_t>(untouched_));
    untouched_ += layout_.blockSize;
  }
  return true;
}

void ArenaWriter::FormatSuperblock() {
  TESSRArenaSuperblock& superblock = Superblock();
  std::memcpy(superblock.magic, kTessrArenaMagic, sizeof superblock.magic);
  superblock.size = layout_.size;
  superblock.blockSize = layout_.blockSize;
  superblock.firstBlock = firstBlock_;
  uint64_t* roots[kTessrArenaIndexCount] = {&superblock.typeUuidRoot, &superblock.ownerRoot,
                                            &superblock.remoteTypeUuidRoot, &superblock.remoteOwnerRoot};
  for (uint32_t index = 0; index < kTessrArenaIndexCount; ++index) {
    *roots[index] = RootOffset(index);
    auto& root = *reinterpret_cast<TESSRArenaRoot*>(base_ + RootOffset(index));
    root.anchor = static_cast<uint32_t>((RootOffset(index) + offsetof(TESSRArenaRoot, anchorNode)) /
                                        kTessrNodeIndexScale);
    ArenaTree::InitNode(root.anchorNode);
  }
  std::atomic_ref(superblock.generation).store(1, std::memory_order_release);
}

void ArenaWriter::WriteChain(const std::vector<uint32_t>& blocks, const TESSREntryHeader& header,
                             std::span<const uint8_t> value) {
  size_t written = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    uint8_t* block = base_ + blocks[i];
    size_t dataStart = sizeof(TESSRArenaBlockHeader);
    if (i == 0) {
      auto& record = *reinterpret_cast<TESSRArenaEntryRecord*>(block);
      std::memset(record.opaque, 0, sizeof record.opaque);
      for (TESSRArenaNode& node : record.nodes) {
        ArenaTree::InitNode(node);
      }
      record.header = header;
      dataStart = kTessrEntryValueOffset;
    }
    const size_t part = std::min<size_t>(value.size() - written, layout_.blockSize - dataStart);
    if (part > 0) {
      std::memcpy(block + dataStart, value.data() + written, part);
    }
    written += part;
    const uint64_t dataLength = dataStart - sizeof(TESSRArenaBlockHeader) + part;
    const uint32_t next = i + 1 < blocks.size() ? blocks[i + 1] : kTessrBlockChainEnd;
    BlockAt(blocks[i]) = {next, static_cast<uint32_t>(dataLength << kTessrBlockLengthShift)};
  }
}

}  // namespace SimTessr
