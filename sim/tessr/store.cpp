/*
 * Keeps three views of the entries in step: the map by key, the set of used revisions and the
 * records in the arena. Put and Remove change the arena first and the two containers after it, so
 * a refused Put leaves both containers with the same entries as before.
 */
#include "store.h"

#include "order.h"

namespace SimTessr {

bool Store::KeyOrder::operator()(const Key& a, const Key& b) const {
  if (const int owner = CompareUuids(a.owner, b.owner); owner != 0) {
    return owner < 0;
  }
  if (a.type != b.type) {
    return a.type < b.type;
  }
  return CompareUuids(a.uuid, b.uuid) < 0;
}

bool Store::RevisionOrder::operator()(const TESSREntryHeader& a, const TESSREntryHeader& b) const {
  return CompareTypeUuid(a, b) < 0;
}

// Remove passes its type through TypeOf as well, so both build the same key for an entry.
Store::Key Store::KeyOf(const TESSREntryHeader& header) {
  return {header.owner, TypeOf(header.type), header.uuid};
}

NUK_ReturnStatus Store::Put(const TESSREntryHeader& header, std::span<const uint8_t> value, PutMode mode,
                            EntryChange& change) {
  const auto present = entries_.find(KeyOf(header));
  if (present != entries_.end() && mode == PutMode::kAdd) {
    return NUK_EXISTS;
  }
  const StoredEntry* replaced = present == entries_.end() ? nullptr : &present->second;
  TESSREntryHeader stored = header;
  stored.valueLength = static_cast<uint32_t>(value.size());
  if (const NUK_ReturnStatus status = AssignRevision(stored, replaced); status != NUK_OK) {
    return status;
  }
  // Spans the removal and the insertion, or the restoring of the old entry, so that they form one
  // arena change.
  const ArenaWriter::Change bracket(arena_);
  if (replaced != nullptr) {
    // Removing first lets the new record use the old one's blocks.
    arena_.Remove(replaced->record, IsRemote(replaced->header));
  }
  const std::optional<uint64_t> record = arena_.Insert(stored, value, IsRemote(stored));
  if (!record) {
    if (replaced != nullptr) {
      // The old entry's blocks were just freed, so it fits again.
      present->second.record = *arena_.Insert(replaced->header, replaced->value, IsRemote(replaced->header));
    }
    return NUK_NO_RESOURCES;
  }
  // The old revision must go before the new one is inserted, as the two may be equal. The map
  // entry goes last because replaced points into it.
  if (replaced != nullptr) {
    change.before = replaced->header;
    revisions_.erase(replaced->header);
    entries_.erase(present);
  }
  revisions_.insert(stored);
  // After revision 7, an explicit 12 makes the next automatic one 13, while an explicit 5 leaves
  // it at 8.
  lastRevision_ = std::max(lastRevision_, stored.revision);
  entries_.emplace(KeyOf(stored), StoredEntry{stored, {value.begin(), value.end()}, *record});
  change.after = stored;
  return NUK_OK;
}

NUK_ReturnStatus Store::Remove(const XeraUuid& owner, uint8_t type, const XeraUuid& uuid,
                               EntryChange& change) {
  const auto present = entries_.find(Key{owner, TypeOf(type), uuid});
  if (present == entries_.end()) {
    return NUK_NOT_FOUND;
  }
  {
    const ArenaWriter::Change bracket(arena_);
    arena_.Remove(present->second.record, IsRemote(present->second.header));
  }
  change.before = present->second.header;
  revisions_.erase(present->second.header);
  entries_.erase(present);
  return NUK_OK;
}

NUK_ReturnStatus Store::AssignRevision(TESSREntryHeader& header, const StoredEntry* replaced) const {
  if (header.revision == 0) {
    header.revision = lastRevision_ + 1;
    return NUK_OK;
  }
  const auto holder = revisions_.find(header);
  // An entry may be put again with its own revision, but not with one held by another owner's
  // entry of the same type and UUID.
  if (holder != revisions_.end() && (replaced == nullptr || !(holder->owner == replaced->header.owner))) {
    return NUK_EXISTS;
  }
  return NUK_OK;
}

}  // namespace SimTessr
