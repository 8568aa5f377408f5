#pragma once

// The client's reader of the mapped directory arena: checked once when attached, then searched in place
// under the generation rule, without any lock shared with the kernel.
//
// The kernel may rewrite any byte while a lookup reads, so nothing read is trusted: every node index, block
// offset and length is bounded by the arena's size, and the steps of one tree walk and the passes of one
// scan within one unchanged generation are bounded too. A read that breaks a bound in a generation that
// stayed put is a broken arena and ends with NUK_NOT_FOUND; one whose generation moved is void and is
// repeated, without limit, as every torn read is.
//
// Lookups allocate nothing and are safe on any number of threads while the record stays attached.

#include <cstdint>

#include "status/return_status.h"
#include "tessr_arena.h"
#include "tessr_entry.h"

// One index of an attached arena.
struct TessrTree {
  uint32_t anchor;  // node index, read once at attach
  bool byOwner;     // the owner order, else the type/UUID order
};

struct TessrArena {
  const uint8_t* base = nullptr;
  uint64_t size = 0;
  uint64_t blockSize = 0;
  uint64_t firstBlock = 0;
  TessrTree trees[kTessrArenaIndexCount] = {};

  bool IsAttached() const { return base != nullptr; }
};

// Which pair of indices a lookup searches: the ordinary ones, or those of the remote find.
enum class TessrArenaSide { kLocal, kRemote };

// Checks the superblock at `address` and builds the four trees. `mappedLength` bounds the size that the
// superblock may claim (UINT64_MAX when the mapping is as large as the superblock says). NUK_FAILURE, with
// a warning and the record left clear, for a bad magic, a size below the superblock's or past the
// mapping, a block size of 0 or a root record outside the arena; NUK_BAD_PARAM for a null address or a
// mapping shorter than a superblock.
NUK_ReturnStatus TessrArena_Attach(TessrArena* arena, const void* address,
                                   uint64_t mappedLength = UINT64_MAX);
void TessrArena_Release(TessrArena* arena);

// Finds one entry and copies its header and as much of its value as fits into `buffer` (at least 64 bytes;
// null means a private header-only buffer). An exact query matches one entry; a scan query gives the first
// match at or after the place it holds and writes the wildcard fields of the result back into bytes 0 to 47
// of the query, and nothing else of it. The tree is the type/UUID index with kTessrQueryAnyOwner, else the
// owner index. NUK_BAD_PARAM for missing arguments or a short buffer, NUK_FAILURE for a superblock whose
// magic went wrong, NUK_NOT_FOUND when nothing matches.
NUK_ReturnStatus TessrArena_Lookup(const TessrArena* arena, TessrArenaSide side, TESSRQuery* query,
                                   void* buffer, uint32_t length);

// Copies `count` bytes from `offset`, which lies in a block's data, following the block chain. The bytes
// copied: fewer when the chain ends early.
uint64_t TessrArena_CopyOut(const TessrArena* arena, uint64_t offset, void* destination, uint64_t count);
