#pragma once

// A hash map whose keys and values are fixed-size byte strings. It does not lock; readers may
// share it. A value keeps its address, aligned for any type, until its key is removed.

#include <cstddef>
#include <memory>

#include "base/export.h"

struct HashMap;

// `entries` is only the expected size. Null when memory is short (fault point "pendra.HashMap_AllocMap").
XERA_EXPORT HashMap* HashMap_AllocMap(size_t entries, size_t keySize, size_t valueSize);
// Ignores null.
XERA_EXPORT void HashMap_DestroyMap(HashMap* map);

// Copies key and value, overwriting the value of a key that is already there. False when memory is
// short (fault point "pendra.HashMap_Put").
XERA_EXPORT bool HashMap_Put(HashMap* map, const void* key, const void* value);
// The stored value, or null.
XERA_EXPORT void* HashMap_Get(const HashMap* map, const void* key);
// Whether the key was there.
XERA_EXPORT bool HashMap_Remove(HashMap* map, const void* key);
XERA_EXPORT size_t HashMap_Count(const HashMap* map);

using HashMapVisitFn = void (*)(const void* key, void* value, void* context);

// Visits the entries in the order of their insertion. The visitor may remove any entry, its own
// included, and entries that it adds are visited too.
XERA_EXPORT void HashMap_Iterate(HashMap* map, HashMapVisitFn visit, void* context);

// The same for a callable that takes (const void* key, void* value).
template <typename Visitor>
void HashMap_Iterate(HashMap* map, Visitor visit) {
  HashMap_Iterate(
      map, [](const void* key, void* value, void* context) { (*static_cast<Visitor*>(context))(key, value); },
      &visit);
}

struct HashMapDeleter {
  void operator()(HashMap* map) const { HashMap_DestroyMap(map); }
};
using HashMapPtr = std::unique_ptr<HashMap, HashMapDeleter>;
