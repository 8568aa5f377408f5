#pragma once

// The directory reads of the capacity sums: whole entries through exprDefaultAlloc, and their values
// read into records that free what they hold.

#include <cstdint>
#include <cstring>
#include <memory>

#include "base/uuid.h"
#include "status/return_status.h"
#include "tessr_entry.h"
#include "tessr_entry_ptr.h"
#include "xera_expr_marshal.h"

namespace Capacity {

using EntryPtr = TessrEntryPtr;

// The entry of `type` for `uuid` that `flags` select, with the client's status.
NUK_ReturnStatus FetchEntry(TESSREntryType type, const XeraUuid& uuid, uint8_t flags, EntryPtr* entry);

// A record read from an entry's value through its descriptor; its owning fields are freed with it.
template <typename Record>
class Read {
 public:
  Read(const ExprMshFieldDesc* desc, const char* name) : desc_(desc), name_(name) {}
  Read(const Read&) = delete;
  ~Read() {
    if (held_) {
      ExprMsh_DeallocStructure(&exprDefaultAlloc, desc_, &record_);
    }
  }

  // `emptyIsZero`: an empty value, which entries of this type may hold, reads as an all-zero record.
  NUK_ReturnStatus From(const TESSREntryHeader& entry, bool emptyIsZero = false) {
    if (emptyIsZero && entry.valueLength == 0) {
      return NUK_OK;
    }
    const NUK_ReturnStatus status =
        ExprMsh_UmshSingleStructure(&exprDefaultAlloc, desc_, &entry + 1, entry.valueLength, name_, &record_);
    held_ = status == NUK_OK;
    return status;
  }

  const Record& operator*() const { return record_; }
  const Record* operator->() const { return &record_; }

 private:
  const ExprMshFieldDesc* desc_;
  const char* name_;
  Record record_{};
  bool held_ = false;
};

}  // namespace Capacity
