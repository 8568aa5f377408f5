#include "pendra/hash_map.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <list>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/faults.h"

struct HashMap {
  struct Entry {
    std::vector<char> bytes;  // The key, then the value at valueOffset.
    bool removed = false;
  };

  HashMap(size_t keySize, size_t valueOffset, size_t valueSize)
      : keySize(keySize), valueOffset(valueOffset), valueSize(valueSize) {}

  std::string_view KeyOf(const void* key) const { return {static_cast<const char*>(key), keySize}; }

  // A new entry for the key, or null when memory is short; the map is then as before.
  void* Insert(const void* key) {
    try {
      entries.push_back(Entry{std::vector<char>(valueOffset + valueSize)});
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    const auto entry = std::prev(entries.end());
    std::memcpy(entry->bytes.data(), key, keySize);
    try {
      index.emplace(KeyOf(entry->bytes.data()), entry);
    } catch (const std::bad_alloc&) {
      entries.erase(entry);
      return nullptr;
    }
    return entry->bytes.data() + valueOffset;
  }

  size_t keySize;
  size_t valueOffset;
  size_t valueSize;
  std::list<Entry> entries;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index;
  // While a visit is under way, removed entries stay in the list for it to step over.
  std::atomic<size_t> visits = 0;
  bool hasRemovedEntries = false;
};

HashMap* HashMap_AllocMap(size_t entries, size_t keySize, size_t valueSize) {
  if (Platform::Faults::Pass("pendra.HashMap_AllocMap") != 0) {
    return nullptr;
  }
  constexpr size_t kAlignment = alignof(std::max_align_t);
  try {
    auto map =
        std::make_unique<HashMap>(keySize, (keySize + kAlignment - 1) / kAlignment * kAlignment, valueSize);
    map->index.reserve(entries);
    return map.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void HashMap_DestroyMap(HashMap* map) { delete map; }

bool HashMap_Put(HashMap* map, const void* key, const void* value) {
  if (Platform::Faults::Pass("pendra.HashMap_Put") != 0) {
    return false;
  }
  void* stored = HashMap_Get(map, key);
  if (stored == nullptr) {
    stored = map->Insert(key);
  }
  if (stored == nullptr) {
    return false;
  }
  std::memmove(stored, value, map->valueSize);
  return true;
}

void* HashMap_Get(const HashMap* map, const void* key) {
  const auto found = map->index.find(map->KeyOf(key));
  return found != map->index.end() ? found->second->bytes.data() + map->valueOffset : nullptr;
}

bool HashMap_Remove(HashMap* map, const void* key) {
  const auto found = map->index.find(map->KeyOf(key));
  if (found == map->index.end()) {
    return false;
  }
  const auto entry = found->second;
  map->index.erase(found);
  if (map->visits > 0) {
    entry->removed = true;
    map->hasRemovedEntries = true;
  } else {
    map->entries.erase(entry);
  }
  return true;
}

size_t HashMap_Count(const HashMap* map) { return map->index.size(); }

void HashMap_Iterate(HashMap* map, HashMapVisitFn visit, void* context) {
  ++map->visits;
  for (HashMap::Entry& entry : map->entries) {
    if (!entry.removed) {
      visit(entry.bytes.data(), entry.bytes.data() + map->valueOffset, context);
    }
  }
  if (--map->visits == 0 && map->hasRemovedEntries) {
    map->entries.remove_if([](const HashMap::Entry& entry) { return entry.removed; });
    map->hasRemovedEntries = false;
  }
}
