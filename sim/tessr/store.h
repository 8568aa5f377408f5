#pragma once

// The directory's entries: one per (owner, type, UUID), each with the revision the directory assigned,
// kept in engine memory and mirrored into the arena. Revisions are unique in the whole directory, so no
// two entries ever tie in an index. Every change is one arena generation. Not thread-safe.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <vector>

#include "arena_writer.h"
#include "status/return_status.h"
#include "tessr_entry.h"

namespace SimTessr {

struct StoredEntry {
  TESSREntryHeader header;
  std::vector<uint8_t> value;
  uint64_t record;  // in the arena
};

// What a change did: the entry before and after (either may be absent).
struct EntryChange {
  std::optional<TESSREntryHeader> before;
  std::optional<TESSREntryHeader> after;
};

enum class PutMode {
  kAdd,     // refused with NUK_EXISTS when the entry is present
  kUpsert,  // adds or replaces
};

class Store {
 public:
  Store(ArenaWriter& arena, const XeraUuid& self) : arena_(arena), self_(self) {}

  // Stores the header as given, except its revision: 0 takes the next one, any other is used when no
  // entry of the same type and UUID has it (else NUK_EXISTS). NUK_NO_RESOURCES when the arena is full.
  NUK_ReturnStatus Put(const TESSREntryHeader& header, std::span<const uint8_t> value, PutMode mode,
                       EntryChange& change);
  // NUK_NOT_FOUND when absent.
  NUK_ReturnStatus Remove(const XeraUuid& owner, uint8_t type, const XeraUuid& uuid, EntryChange& change);

  // In the owner index's order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const auto& [key, entry] : entries_) {
      visit(entry);
    }
  }
  size_t Count() const { return entries_.size(); }
  const XeraUuid& Self() const { return self_; }

 private:
  struct Key {
    XeraUuid owner;
    uint8_t type;
    XeraUuid uuid;
  };
  struct KeyOrder {
    bool operator()(const Key& a, const Key& b) const;
  };
  struct RevisionOrder {
    bool operator()(const TESSREntryHeader& a, const TESSREntryHeader& b) const;
  };

  static Key KeyOf(const TESSREntryHeader& header);
  NUK_ReturnStatus AssignRevision(TESSREntryHeader& header, const StoredEntry* replaced) const;
  bool IsRemote(const TESSREntryHeader& header) const { return !(header.owner == self_); }

  ArenaWriter& arena_;
  XeraUuid self_;
  std::map<Key, StoredEntry, KeyOrder> entries_;
  std::set<TESSREntryHeader, RevisionOrder> revisions_;  // (type, UUID, revision) in use
  uint64_t lastRevision_ = 0;
};

}  // namespace SimTessr
