// Queries: every stored object through the active filters, the matches optionally sorted, and their
// UUIDs handed back. Only pointers are gathered and sorted; the objects stay where they are.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <shared_mutex>

#include "pendra/log.h"
#include "require.h"
#include "xera_pxdb_handle.h"

namespace {

constexpr size_t kCacheLine = 64;

// The pointers of the matches, grown kPxdbQueryMatchGrowth at a time.
class Matches {
 public:
  Matches() = default;
  Matches(const Matches&) = delete;
  Matches& operator=(const Matches&) = delete;
  ~Matches() { std::free(objects_); }

  bool Append(const PxdbObject* object) {
    if (count_ == capacity_) {
      const uint32_t capacity = capacity_ + kPxdbQueryMatchGrowth;
      void* grown = std::realloc(objects_, capacity * sizeof *objects_);
      if (grown == nullptr) {
        return false;
      }
      objects_ = static_cast<const PxdbObject**>(grown);
      capacity_ = capacity;
    }
    objects_[count_++] = object;
    return true;
  }

  // The comparison is the C library's, so any sorter that orders two pointers will do.
  void Sort(PxdbSorterFn sorter) {
    std::qsort(static_cast<void*>(objects_), count_, sizeof *objects_, sorter);
  }

  uint32_t Count() const { return count_; }
  const PxdbObject* At(uint32_t i) const { return objects_[i]; }

 private:
  const PxdbObject** objects_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

bool PassesFilters(PxdbHandle* handle, const PxdbQuery& query, const PxdbObject* object) {
  for (uint32_t i = 0; i < query.count; ++i) {
    const PxdbFilterEntry& entry = query.filters[i];
    if (entry.on != 0 && !entry.filter(handle, object, entry.argument, query.stats, &entry)) {
      return false;
    }
  }
  return true;
}

// The lines of an object that the filters read first: its header and health, and the start of its info
// (a disk's record pointer); and for a disk its record from the entry through the decommissioning state
// (the outgoing moves after it are large and read by none). Inlined by force: the optimiser drops a call
// whose only effect is a prefetch.
[[gnu::always_inline]] inline void PrefetchObject(const PxdbObject* object) {
  const auto* bytes = reinterpret_cast<const char*>(object);
  __builtin_prefetch(bytes);
  __builtin_prefetch(bytes + offsetof(PxdbObject, info) + sizeof(void*) - 1);
}

[[gnu::always_inline]] inline void PrefetchRecord(const PxdbObject* object) {
  if (object->header.type != PxdbObjectDisk) {
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(object->info.disk);
  constexpr size_t kFirst = offsetof(PxdbDiskInfo, entry);
  constexpr size_t kEnd = offsetof(PxdbDiskInfo, decomState.decomState) + sizeof(uint32_t);
  for (size_t offset = kFirst; offset < kEnd; offset += kCacheLine) {
    __builtin_prefetch(bytes + offset);
  }
  __builtin_prefetch(bytes + kEnd - 1);
}

// Each object waits in a window of the next ones before the filters see it, so that the misses of several
// objects overlap instead of coming one after another: its own lines are asked for as it enters, its
// record's halfway through. The filters see the objects in the map's order all the same.
class Window {
 public:
  // The object that leaves the window to make room for `object`, or null while it fills.
  const PxdbObject* Push(const PxdbObject* object) {
    PrefetchObject(object);
    const PxdbObject* leaving = slots_[next_ % kDepth];
    slots_[next_ % kDepth] = object;
    if (next_ >= kDepth / 2) {
      PrefetchRecord(slots_[(next_ - kDepth / 2) % kDepth]);
    }
    ++next_;
    return next_ > kDepth ? leaving : nullptr;
  }

  // Then the objects still in the window, oldest first.
  template <typename Visit>
  void Drain(Visit visit) {
    for (uint64_t i = next_ > kDepth ? next_ - kDepth : 0; i < next_; ++i) {
      visit(slots_[i % kDepth]);
    }
  }

 private:
  static constexpr uint64_t kDepth = 16;
  const PxdbObject* slots_[kDepth] = {};
  uint64_t next_ = 0;
};

NUK_ReturnStatus Gather(PxdbHandle* handle, const PxdbQuery& query, Matches* matches) {
  NUK_ReturnStatus status = NUK_OK;
  const auto visit = [&](const PxdbObject* object) {
    if (status == NUK_OK && PassesFilters(handle, query, object) && !matches->Append(object)) {
      status = NUK_NO_MEMORY;
    }
  };
  Window window;
  HashMap_Iterate(handle->map.get(), [&](const void* /*key*/, void* value) {
    if (const PxdbObject* leaving = window.Push(*static_cast<PxdbObject**>(value)); leaving != nullptr) {
      visit(leaving);
    }
  });
  window.Drain(visit);
  return status;
}

NUK_ReturnStatus WriteUuids(const PxdbQuery& query, const Matches& matches, XeraConfigUuidList* result) {
  if (matches.Count() == 0) {
    return NUK_OK;
  }
  auto* uuids = static_cast<XeraUuid*>(query.mp->Allocate(size_t{matches.Count()} * sizeof(XeraUuid)));
  if (uuids == nullptr) {
    return NUK_NO_MEMORY;
  }
  for (uint32_t i = 0; i < matches.Count(); ++i) {
    uuids[i] = matches.At(i)->header.uuid;
  }
  *result = {uuids, matches.Count(), matches.Count()};
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus Pxdb_QueryInit(MemPool* mp, PxdbSorterFn sorter, PxdbFilterStats* stats, PxdbQuery** query) {
  PXDB_REQUIRE(mp != nullptr, "mp != NULL");
  PXDB_REQUIRE(query != nullptr, "query != NULL");
  *query = static_cast<PxdbQuery*>(mp->AllocateZeroed(sizeof(PxdbQuery)));
  if (*query == nullptr) {
    return NUK_NO_MEMORY;
  }
  (*query)->sorter = sorter;
  (*query)->mp = mp;
  (*query)->stats = stats;
  return NUK_OK;
}

NUK_ReturnStatus Pxdb_QueryAppendFilter(PxdbQuery* query, PxdbFilterFn filter, void* argument) {
  PXDB_REQUIRE(query != nullptr, "query != NULL");
  if (query->count == query->capacity) {
    const uint32_t capacity = query->capacity + kPxdbQueryFilterGrowth;
    void* grown = query->mp->Reallocate(query->filters, capacity * sizeof(PxdbFilterEntry));
    if (grown == nullptr) {
      return NUK_NO_MEMORY;
    }
    query->filters = static_cast<PxdbFilterEntry*>(grown);
    query->capacity = capacity;
  }
  query->filters[query->count++] = {1, filter, argument};
  return NUK_OK;
}

void Pxdb_QueryRemoveFilter(PxdbQuery* query, PxdbFilterFn filter, void* argument) {
  PXDB_REQUIRE(query != nullptr, "query != NULL");
  for (uint32_t i = 0; i < query->count; ++i) {
    PxdbFilterEntry& entry = query->filters[i];
    if (entry.filter == filter && entry.argument == argument) {
      entry.on = 0;
    }
  }
}

void Pxdb_QueryRelease(PxdbQuery* query) {
  if (query == nullptr) {
    return;
  }
  MemPool* mp = query->mp;
  if (query->filters != nullptr) {
    mp->Free(query->filters);
  }
  mp->Free(query);
}

NUK_ReturnStatus Pxdb_Query(PxdbHandle* handle, PxdbQuery* query, XeraConfigUuidList* result) {
  PXDB_REQUIRE(handle != nullptr, "handle != NULL");
  PXDB_REQUIRE(query != nullptr, "query != NULL");
  PXDB_REQUIRE(result != nullptr, "result != NULL");
  *result = {};
  Matches matches;
  const std::shared_lock reading(*handle->lock);
  // A gather that ran short still hands back what it found, unsorted, beside its failure.
  const NUK_ReturnStatus gathered = Gather(handle, *query, &matches);
  if (gathered == NUK_OK && query->sorter != nullptr && matches.Count() >= 2) {
    matches.Sort(query->sorter);
  }
  const NUK_ReturnStatus written = WriteUuids(*query, matches, result);
  return gathered != NUK_OK ? gathered : written;
}
