#pragma once

// The directory arena: the bytes that the kernel maps read-only into each client and that the client
// searches in place. A heap of fixed-size blocks holds the entries; four AVL trees, linked by 29-bit node
// indices rather than pointers, order them, so the same bytes are valid at any mapping address. Every
// offset below is from the arena start. Layouts and constants only, for the reader and the writer.
//
// The generation rule: the kernel is the only writer. The 32-bit generation word is odd while the arena
// is consistent and even while the kernel changes it; a reader spins until the word is odd, reads, and
// repeats the whole read when the word has moved meanwhile. Read it with acquire atomics.
//
// What the writer in this system does beyond the layouts (readers must not depend on it; it is here so
// that tests on both sides agree):
// - The arena has one fixed size for the life of the directory; it is never grown while mapped.
// - The superblock's four roots are the root records kTessrArenaRootsOffset + n * 32, in superblock
//   order, and each anchor node lies at offset 16 of its root record. The first block is the first
//   multiple of the block size at or after kTessrArenaHeapStart.
// - The block size is a multiple of kTessrEntryAlignment and at least kTessrMinBlockSize. Only small
//   blocks are written (never kTessrBlockLarge); a chain ends with next = 0.
// - Node slot n of an entry record belongs to index n, in superblock order. The remote-find indices hold
//   the entries whose owner is not this node; the nodes of the other entries' remote slots are unlinked.
// - The 8 bytes at R + 8 of an entry record are zero.
// - Several entries never share one (type, UUID, revision), so every entry is in every index it belongs to.

#include <cstddef>
#include <cstdint>

#include "tessr_entry.h"

struct TESSRArenaSuperblock {
  char magic[8];
  uint8_t opaque[24];
  uint64_t size;  // of the whole arena; at least sizeof(TESSRArenaSuperblock)
  uint64_t blockSize;
  uint64_t firstBlock;
  uint64_t typeUuidRoot;  // offsets of the four root records
  uint64_t ownerRoot;
  uint64_t remoteTypeUuidRoot;
  uint64_t remoteOwnerRoot;
  uint32_t generation;  // odd: consistent; even: being written
  uint32_t unused;
};
static_assert(sizeof(TESSRArenaSuperblock) == 96);
static_assert(offsetof(TESSRArenaSuperblock, magic) == 0);
static_assert(offsetof(TESSRArenaSuperblock, size) == 32);
static_assert(offsetof(TESSRArenaSuperblock, blockSize) == 40);
static_assert(offsetof(TESSRArenaSuperblock, firstBlock) == 48);
static_assert(offsetof(TESSRArenaSuperblock, typeUuidRoot) == 56);
static_assert(offsetof(TESSRArenaSuperblock, ownerRoot) == 64);
static_assert(offsetof(TESSRArenaSuperblock, remoteTypeUuidRoot) == 72);
static_assert(offsetof(TESSRArenaSuperblock, remoteOwnerRoot) == 80);
static_assert(offsetof(TESSRArenaSuperblock, generation) == 88);

// The superblock's first eight bytes: the ASCII bytes "tessrdir", without a terminator.
inline constexpr char kTessrArenaMagic[8] = {'t', 'e', 's', 's', 'r', 'd', 'i', 'r'};
static_assert(sizeof kTessrArenaMagic == sizeof(TESSRArenaSuperblock::magic));

// The four indices, in superblock order; also the entry record's node slots.
enum class TESSRArenaIndex : uint32_t {
  kTypeUuid = 0,        // type ascending, UUID ascending, revision descending
  kOwner = 1,           // owner ascending, then as kTypeUuid
  kRemoteTypeUuid = 2,  // the remote-find indices, in the same two orders
  kRemoteOwner = 3,
};
inline constexpr uint32_t kTessrArenaIndexCount = 4;

// One index node: 29-bit child indices, and the 6-bit height split over the top three bits of both
// words (word 0 holds height bits 3-5, word 1 bits 0-2). A node's index is its offset divided by 8. An
// absent child has height 0, a leaf height 1.
struct TESSRArenaNode {
  uint32_t left;   // bits 0-28 the left child; bits 29-31 height bits 3-5
  uint32_t right;  // bits 0-28 the right child; bits 29-31 height bits 0-2
};
static_assert(sizeof(TESSRArenaNode) == 8);

inline constexpr uint32_t kTessrNodeNone = 0x1FFFFFFF;
inline constexpr uint32_t kTessrNodeIndexMask = 0x1FFFFFFF;
inline constexpr uint32_t kTessrNodeHeightShift = 29;
inline constexpr uint32_t kTessrNodeIndexScale = 8;
inline constexpr uint32_t kTessrMaxNodeHeight = 63;

// A tree's root record: the anchor's index at offset 8; the anchor node's left link is the tree's root.
// The root record starts at kTessrArenaRootsOffset or later and lies wholly within the arena.
struct TESSRArenaRoot {
  uint64_t opaque;
  uint32_t anchor;
  uint32_t unused;
  TESSRArenaNode anchorNode;  // where this system's writer keeps the anchor; readers follow `anchor`
  uint64_t unused2;
};
static_assert(sizeof(TESSRArenaRoot) == 32);
static_assert(offsetof(TESSRArenaRoot, anchor) == 8);
static_assert(offsetof(TESSRArenaRoot, anchorNode) == 16);

inline constexpr uint64_t kTessrArenaRootsOffset = sizeof(TESSRArenaSuperblock);
inline constexpr uint64_t kTessrArenaHeapStart =
    kTessrArenaRootsOffset + kTessrArenaIndexCount * sizeof(TESSRArenaRoot);

// A heap block starts at a multiple of the block size, not below the first block; its header lies within
// the arena. `lengthWord` holds kTessrBlockLarge and the data length shifted left by one. A block is valid
// when its data length is not 0 and data length + 8 fits in one block size (five for a large block); a
// `next` that fails these checks ends the chain.
struct TESSRArenaBlockHeader {
  uint32_t next;
  uint32_t lengthWord;
};
static_assert(sizeof(TESSRArenaBlockHeader) == 8);

inline constexpr uint32_t kTessrBlockLarge = 0x1;
inline constexpr uint32_t kTessrBlockLengthShift = 1;
inline constexpr uint32_t kTessrLargeBlockSpan = 5;
inline constexpr uint32_t kTessrBlockChainEnd = 0;

// An entry starts its chain with a block at a kTessrEntryAlignment boundary R, laid out as below; the
// value goes on in the data of the chain's following blocks. The entry that index node N belongs to has
// its header at ((address of N - 16) rounded down to a multiple of 32) + 48.
struct TESSRArenaEntryRecord {
  TESSRArenaBlockHeader block;
  uint8_t opaque[8];
  TESSRArenaNode nodes[kTessrArenaIndexCount];  // by TESSRArenaIndex
  TESSREntryHeader header;
  // The first part of the value follows.
};
static_assert(sizeof(TESSRArenaEntryRecord) == 112);
static_assert(offsetof(TESSRArenaEntryRecord, nodes) == 16);
static_assert(offsetof(TESSRArenaEntryRecord, header) == 48);

inline constexpr uint64_t kTessrEntryAlignment = 32;
inline constexpr uint64_t kTessrEntryNodesOffset = offsetof(TESSRArenaEntryRecord, nodes);
inline constexpr uint64_t kTessrEntryHeaderOffset = offsetof(TESSRArenaEntryRecord, header);
inline constexpr uint64_t kTessrEntryValueOffset = sizeof(TESSRArenaEntryRecord);
// The smallest block that holds an entry record with at least one byte of value.
inline constexpr uint64_t kTessrMinBlockSize = 128;
