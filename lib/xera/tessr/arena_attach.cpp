// Checking a newly mapped arena once, so that every lookup can rely on the superblock's geometry.

#include <cstring>

#include "arena.h"
#include "arena_reader.h"
#include "pendra/log.h"

namespace {

// The member pointer lets one loop read all the root offsets; `invalidText` is a log format that
// takes the offset as its single argument.
struct RootCheck {
  uint64_t TESSRArenaSuperblock::*offset;
  const char* invalidText;
  bool byOwner;
};

// In superblock order. The fourth root's message names the owner index again, as it always has.
constexpr RootCheck kRoots[kTessrArenaIndexCount] = {
    {&TESSRArenaSuperblock::typeUuidRoot, "Arena's type/UUID index root is invalid (offset %lu)", false},
    {&TESSRArenaSuperblock::ownerRoot, "Arena's owner index root is invalid (offset %lu)", true},
    {&TESSRArenaSuperblock::remoteTypeUuidRoot,
     "Arena's remote find type/UUID index root is invalid (offset %lu)", false},
    {&TESSRArenaSuperblock::remoteOwnerRoot, "Arena's owner index root is invalid (offset %lu)", true},
};

// For log lines only: shows the magic's bytes as one number in the machine's byte order.
uint64_t MagicWord(const void* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The superblock as one consistent picture.
TESSRArenaSuperblock ReadSuperblock(const TessrArena& arena) {
  TESSRArenaSuperblock superblock;
  uint32_t generation;
  // A copy counts only if the generation is the same after it as before; otherwise the kernel may
  // have written in between, and the copy is taken again. Only `base` is used here, since the
  // geometry isn't known yet.
  do {
    generation = TessrArenaReader::AwaitConsistent(arena);
    std::memcpy(&superblock, arena.base, sizeof superblock);
  } while (!TessrArenaReader::StillAt(arena, generation));
  return superblock;
}

NUK_ReturnStatus CheckGeometry(const TESSRArenaSuperblock& superblock, uint64_t mappedLength) {
  if (std::memcmp(superblock.magic, kTessrArenaMagic, sizeof kTessrArenaMagic) != 0) {
    Warning("Arena superblock had bad magic (expected 0x%lx, got 0x%lx", MagicWord(kTessrArenaMagic),
            MagicWord(superblock.magic));
    return NUK_FAILURE;
  }
  // The claimed size may equal the mapping but not exceed it: with 65536 bytes mapped, 65536
  // passes and 65537 is refused.
  if (superblock.size < sizeof(TESSRArenaSuperblock) || superblock.size > mappedLength) {
    Warning("Arena superblock had bogus size (%lu)", superblock.size);
    return NUK_FAILURE;
  }
  // Every block offset is found by dividing by the block size.
  if (superblock.blockSize == 0) {
    Warning("Arena superblock had bogus block size (%lu)", superblock.blockSize);
    return NUK_FAILURE;
  }
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus TessrArena_Attach(TessrArena* arena, const void* address, uint64_t mappedLength) {
  // Clearing first, and filling a local record until the last check has passed, means that each
  // failing return leaves `*arena` detached.
  TessrArena_Release(arena);
  if (address == nullptr || mappedLength < sizeof(TESSRArenaSuperblock)) {
    return NUK_BAD_PARAM;
  }
  TessrArena attached;
  attached.base = static_cast<const uint8_t*>(address);
  const TESSRArenaSuperblock superblock = ReadSuperblock(attached);
  if (NUK_ReturnStatus status = CheckGeometry(superblock, mappedLength); status != NUK_OK) {
    return status;
  }
  attached.size = superblock.size;
  attached.blockSize = superblock.blockSize;
  attached.firstBlock = superblock.firstBlock;

  for (uint32_t index = 0; index < kTessrArenaIndexCount; ++index) {
    const uint64_t root = superblock.*kRoots[index].offset;
    // Subtracting from the size avoids a sum that could wrap: a root near UINT64_MAX plus the
    // record's size would come out small and pass.
    if (root < kTessrArenaRootsOffset || root > attached.size - sizeof(TESSRArenaRoot)) {
      Warning(kRoots[index].invalidText, root);
      return NUK_FAILURE;
    }
    uint32_t anchor;
    // The root's alignment isn't checked, so the anchor is copied bytewise.
    std::memcpy(&anchor, attached.base + root + offsetof(TESSRArenaRoot, anchor), sizeof anchor);
    attached.trees[index] = {anchor, kRoots[index].byOwner};
  }
  *arena = attached;
  return NUK_OK;
}

// Only resets the record, which makes IsAttached() false; the mapping itself remains the caller's
// to undo.
void TessrArena_Release(TessrArena* arena) { *arena = TessrArena{}; }
