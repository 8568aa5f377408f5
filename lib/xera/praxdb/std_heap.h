#pragma once

// The memory pool through which the database copies UUID lists: the standard heap, so that whatever it
// allocates can be freed with exprDefaultAlloc as the marshaller's own lists are. Internal to the database.

#include "pendra/mem_pool.h"

namespace Pxdb {

// Null when the pool cannot be set up.
inline MemPool* StdHeapPool(MemPool* storage) { return MemPool_InitOnStdHeap(storage) ? storage : nullptr; }

}  // namespace Pxdb
