#pragma once

// A whole directory entry, header and value, as the directory client hands it out through
// exprDefaultAlloc, held by a pointer that gives it back; and the find that fills one.

#include <memory>

#include "tessr_entry.h"
#include "tessr_lib.h"
#include "xera_expr_marshal.h"

struct TessrEntryFree {
  void operator()(TESSREntryHeader* entry) const { exprDefaultAlloc.Free(entry); }
};
using TessrEntryPtr = std::unique_ptr<TESSREntryHeader, TessrEntryFree>;

// The entry that `query` selects, with the find's status; `entry` holds nothing after a failure.
inline NUK_ReturnStatus Tessr_FindWholeEntry(TESSRQuery query, TessrEntryPtr* entry) {
  TESSREntryHeader* found = nullptr;
  const NUK_ReturnStatus status = TESSR_FindFullEntryByQuery(&query, 0, &exprDefaultAlloc, &found);
  entry->reset(status == NUK_OK ? found : nullptr);
  return status;
}
