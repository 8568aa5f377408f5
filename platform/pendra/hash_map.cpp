#include "pendra/hash_map.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "base/faults.h"

// Each entry is one block: its header, then the key, then the value. The blocks are listed in the order
// of their insertion in one array of pointers, so that a visit reads the array straight through and the
// processor fetches many entries at once instead of chasing one link after another; they are cut from
// chunks of the map's own, so that entries put one after another also lie one after another. The index
// is an open table of (hash, entry) slots, probed linearly, so that a lookup reads one slot and then the
// entry.
struct HashMap {
  struct Entry {
    size_t position;  // In `order`.
    bool removed;
  };
  static constexpr size_t kAlignment = alignof(std::max_align_t);
  static constexpr size_t kHeaderSize = (sizeof(Entry) + kAlignment - 1) / kAlignment * kAlignment;
  static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= kAlignment);  // For the chunks.

  struct Slot {
    size_t hash;
    Entry* entry;  // Null when the slot is free.
  };

  struct FreeBlock {
    FreeBlock* next;
  };

  HashMap(size_t keySize, size_t valueOffset, size_t valueSize)
      : keySize(keySize),
        valueOffset(valueOffset),
        valueSize(valueSize),
        blockSize(kHeaderSize + valueOffset + (valueSize + kAlignment - 1) / kAlignment * kAlignment) {}
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;
  ~HashMap() {
    for (Entry* entry : order) {
      if (entry != nullptr) {
        entry->~Entry();
      }
    }
  }

  static char* BytesOf(Entry* entry) { return reinterpret_cast<char*>(entry) + kHeaderSize; }

  // A block for an entry, or null when memory is short.
  void* Allocate() {
    if (freeBlocks != nullptr) {
      void* block = freeBlocks;
      freeBlocks = freeBlocks->next;
      return block;
    }
    if (chunkUsed == chunkBlocks) {
      const size_t blocks = chunks.empty() ? kFirstChunkBlocks : std::min(2 * chunkBlocks, kLastChunkBlocks);
      try {
        chunks.reserve(chunks.size() + 1);
        chunks.emplace_back(new char[blocks * blockSize]);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
      chunkBlocks = blocks;
      chunkUsed = 0;
    }
    return chunks.back().get() + blockSize * chunkUsed++;
  }

  void Release(Entry* entry) {
    if (entry != nullptr) {
      entry->~Entry();
      freeBlocks = new (entry) FreeBlock{freeBlocks};
    }
  }

  size_t HashOf(const void* key) const {
    return std::hash<std::string_view>{}({static_cast<const char*>(key), keySize});
  }

  // The slot that holds the key, or the free slot where it would go.
  size_t Probe(const void* key, size_t hash) const {
    const size_t mask = slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.entry == nullptr ||
          (slot.hash == hash && std::memcmp(BytesOf(slot.entry), key, keySize) == 0)) {
        return i;
      }
    }
  }

  Entry* Find(const void* key) const {
    if (count == 0) {
      return nullptr;
    }
    return slots[Probe(key, HashOf(key))].entry;
  }

  // Keeps the table at most half full. False when memory is short; the table is then as before.
  bool Reserve(size_t entries) {
    size_t capacity = slots.empty() ? kMinimumSlots : slots.size();
    while (capacity < 2 * entries) {
      capacity *= 2;
    }
    if (capacity == slots.size()) {
      return true;
    }
    std::vector<Slot> old;
    try {
      old = std::exchange(slots, std::vector<Slot>(capacity));
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (const Slot& slot : old) {
      if (slot.entry != nullptr) {
        slots[Probe(BytesOf(slot.entry), slot.hash)] = slot;
      }
    }
    return true;
  }

  // A new entry for the key, which is not in the map, or null when memory is short; the map is then as
  // before.
  void* Insert(const void* key) {
    if (!Reserve(count + 1)) {
      return nullptr;
    }
    if (order.size() == order.capacity()) {
      try {
        order.reserve(std::max(kMinimumSlots, 2 * order.capacity()));
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    void* block = Allocate();
    if (block == nullptr) {
      return nullptr;
    }
    const size_t hash = HashOf(key);
    auto* entry = new (block) Entry{order.size(), false};
    std::memset(BytesOf(entry), 0, valueOffset + valueSize);
    std::memcpy(BytesOf(entry), key, keySize);
    order.push_back(entry);
    slots[Probe(key, hash)] = {hash, entry};
    ++count;
    return BytesOf(entry) + valueOffset;
  }

  // Takes the key's slot out of the table, moving back the slots after it that would otherwise no longer
  // be found from their home.
  void Unindex(size_t hole) {
    const size_t mask = slots.size() - 1;
    for (size_t next = (hole + 1) & mask; slots[next].entry != nullptr; next = (next + 1) & mask) {
      const size_t home = slots[next].hash & mask;
      // Whether `home` lies cyclically in (hole, next]: then the slot is still found from it.
      const bool reachable = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (!reachable) {
        slots[hole] = slots[next];
        hole = next;
      }
    }
    slots[hole] = {};
    --count;
  }

  // Drops the listed entries that are gone, keeping the order of the others.
  void Compact() {
    size_t kept = 0;
    for (Entry* entry : order) {
      if (entry == nullptr) {
        continue;
      }
      if (entry->removed) {
        Release(entry);
        continue;
      }
      entry->position = kept;
      order[kept++] = entry;
    }
    order.resize(kept);
    holes = 0;
  }

  static constexpr size_t kMinimumSlots = 16;
  static constexpr size_t kFirstChunkBlocks = 16;
  static constexpr size_t kLastChunkBlocks = 4096;

  size_t keySize;
  size_t valueOffset;
  size_t valueSize;
  size_t blockSize;  // A multiple of kAlignment, so that every block in a chunk is aligned.
  // Blocks are never given back before the map goes; those of removed entries are used again.
  std::vector<std::unique_ptr<char[]>> chunks;
  size_t chunkBlocks = 0;
  size_t chunkUsed = 0;
  FreeBlock* freeBlocks = nullptr;
  std::vector<Slot> slots;
  size_t count = 0;
  std::vector<Entry*> order;  // Null where an entry was removed and freed.
  size_t holes = 0;
  // While a visit is under way, removed entries stay listed for it to step over.
  std::atomic<size_t> visits = 0;
  bool hasRemovedEntries = false;
};

HashMap* HashMap_AllocMap(size_t entries, size_t keySize, size_t valueSize) {
  if (Platform::Faults::Pass("pendra.HashMap_AllocMap") != 0) {
    return nullptr;
  }
  try {
    auto map = std::make_unique<HashMap>(
        keySize, (keySize + HashMap::kAlignment - 1) / HashMap::kAlignment * HashMap::kAlignment, valueSize);
    if (!map->Reserve(entries)) {
      return nullptr;
    }
    map->order.reserve(entries);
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
  HashMap::Entry* entry = map->Find(key);
  return entry != nullptr ? HashMap::BytesOf(entry) + map->valueOffset : nullptr;
}

bool HashMap_Remove(HashMap* map, const void* key) {
  if (map->count == 0) {
    return false;
  }
  const size_t slot = map->Probe(key, map->HashOf(key));
  HashMap::Entry* entry = map->slots[slot].entry;
  if (entry == nullptr) {
    return false;
  }
  map->Unindex(slot);
  if (map->visits > 0) {
    entry->removed = true;
    map->hasRemovedEntries = true;
    return true;
  }
  map->order[entry->position] = nullptr;
  map->Release(entry);
  if (++map->holes > map->order.size() / 2) {
    map->Compact();
  }
  return true;
}

size_t HashMap_Count(const HashMap* map) { return map->count; }

void HashMap_Iterate(HashMap* map, HashMapVisitFn visit, void* context) {
  ++map->visits;
  // By index: the visitor may add entries, which may move the array.
  for (size_t i = 0; i < map->order.size(); ++i) {
    HashMap::Entry* entry = map->order[i];
    if (entry != nullptr && !entry->removed) {
      char* bytes = HashMap::BytesOf(entry);
      visit(bytes, bytes + map->valueOffset, context);
    }
  }
  if (--map->visits == 0 && map->hasRemovedEntries) {
    map->Compact();
    map->hasRemovedEntries = false;
  }
}
