/*
 * Drives the hash map through its public functions, with uuid keys made from numbers. A long
 * random run is compared with a std::map that also remembers where each value lies. The other
 * tests take up one promise each: that a put copies, that a visitor may change the map it walks,
 * that readers can share it, and that a refused call changes nothing. Many of them store the key's
 * number as the value, so that a visitor can tell the entries apart.
 */
#include "pendra/hash_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "base/faults.h"
#include "testing/support.h"

namespace {

using Testing::Uuid;

// `entries` is only the expected size given to the map. The random test goes far beyond 12 and
// 256, which forces the slot table to grow.
struct Shape {
  size_t entries;
  size_t valueSize;
};
// The shapes that the placement database and the quorum analysis create.
constexpr Shape kShapes[] = {{4096, 8}, {256, 8}, {12, 32}};

// The bytes count up from number * 31, cut to eight bits: number 1 gives 31, 32, 33 and so on. A
// value copied from the wrong offset therefore shows. Numbers that differ by a multiple of 256
// give the same bytes.
std::vector<char> ValueFor(uint64_t number, size_t size) {
  std::vector<char> value(size);
  for (size_t i = 0; i < size; ++i) {
    value[i] = static_cast<char>(number * 31 + i);
  }
  return value;
}

// Random puts, overwrites and removals against a simple model. Every value that stays keeps the address
// that it had when it was first put, through growth and removals.
TEST(HashMap, BehavesLikeAMapAndKeepsValuesInPlace) {
  std::mt19937_64 random(Testing::Seed());
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(testing::Message() << "value size " << shape.valueSize);
    const HashMapPtr map(HashMap_AllocMap(shape.entries, sizeof(XeraUuid), shape.valueSize));
    ASSERT_TRUE(map);
    std::map<uint64_t, std::pair<uint64_t, void*>> model;  // key: value number, address

    for (int step = 0; step < 20000; ++step) {
      // With 20000 steps over 3000 keys, each key comes up between six and seven times on average,
      // so overwrites, removals of absent keys and puts after a removal all occur.
      const uint64_t key = random() % 3000;
      const XeraUuid uuid = Uuid(key);
      // Looked up before the map changes: it tells whether the key should be there and, for an
      // overwrite, which address the value had.
      const auto found = model.find(key);
      // A third of the steps remove, so about two thirds of the keys, some 2000, are in the map at
      // the end.
      if (random() % 3 == 0) {
        EXPECT_EQ(HashMap_Remove(map.get(), &uuid), found != model.end());
        if (found != model.end()) {
          model.erase(found);
        }
        continue;
      }
      const uint64_t number = random();
      ASSERT_TRUE(HashMap_Put(map.get(), &uuid, ValueFor(number, shape.valueSize).data()));
      void* stored = HashMap_Get(map.get(), &uuid);
      ASSERT_NE(stored, nullptr);
      // Rests on the value's offset and the block size both being multiples of the alignment.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(stored) % alignof(std::max_align_t), 0u);
      if (found != model.end()) {
        EXPECT_EQ(stored, found->second.second) << "an overwrite moved the value";
      }
      model[key] = {number, stored};
    }

    EXPECT_EQ(HashMap_Count(map.get()), model.size());
    // Asks for every possible key, not just those in the model, so that a removed key that can
    // still be found is noticed.
    for (uint64_t key = 0; key < 3000; ++key) {
      const XeraUuid uuid = Uuid(key);
      const auto found = model.find(key);
      void* stored = HashMap_Get(map.get(), &uuid);
      if (found == model.end()) {
        EXPECT_EQ(stored, nullptr);
        continue;
      }
      // Growth moves the slots and the list of pointers, but not the blocks that hold the values.
      ASSERT_EQ(stored, found->second.second);
      EXPECT_EQ(std::memcmp(stored, ValueFor(found->second.first, shape.valueSize).data(), shape.valueSize),
                0);
    }
  }
}

TEST(HashMap, PutCopiesKeyAndValue) {
  const HashMapPtr map(HashMap_AllocMap(12, sizeof(XeraUuid), 32));
  XeraUuid key = Uuid(1);
  std::vector<char> value = ValueFor(1, 32);
  ASSERT_TRUE(HashMap_Put(map.get(), &key, value.data()));
  const XeraUuid original = key;
  // If the map had kept a pointer to the key, its entry would now answer to Uuid(2).
  key = Uuid(2);
  value.assign(32, 0);
  EXPECT_EQ(HashMap_Get(map.get(), &key), nullptr);
  void* stored = HashMap_Get(map.get(), &original);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::memcmp(stored, ValueFor(1, 32).data(), 32), 0);
}

// What the visitor does to entries it has not reached yet shows; what it removes is never visited.
TEST(HashMap, VisitorsMayRemoveAndAdd) {
  const HashMapPtr map(HashMap_AllocMap(256, sizeof(XeraUuid), 8));
  for (uint64_t key = 1; key <= 10; ++key) {
    const XeraUuid uuid = Uuid(key);
    ASSERT_TRUE(HashMap_Put(map.get(), &uuid, &key));
  }
  std::vector<uint64_t> visited;
  HashMap_Iterate(map.get(), [&](const void* key, void* value) {
    uint64_t number;
    std::memcpy(&number, value, sizeof number);
    visited.push_back(number);
    // A copy, because `key` points into the entry that may be removed next.
    const XeraUuid own = *static_cast<const XeraUuid*>(key);
    if (number % 2 == 0) {
      EXPECT_TRUE(HashMap_Remove(map.get(), &own));
    }
    // Entry 9 is still ahead at this point, so its removal must hide it, while 11 joins the end of
    // the list and is reached last.
    if (number == 3) {
      const XeraUuid later = Uuid(9);
      EXPECT_TRUE(HashMap_Remove(map.get(), &later));
      const uint64_t added = 11;
      const XeraUuid uuid = Uuid(added);
      EXPECT_TRUE(HashMap_Put(map.get(), &uuid, &added));
    }
  });
  EXPECT_EQ(visited, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11}));
  // Ten entries, less the five even ones and 9, plus 11.
  EXPECT_EQ(HashMap_Count(map.get()), 5u);
  std::set<uint64_t> left;
  HashMap_Iterate(map.get(), [&](const void*, void* value) { left.insert(*static_cast<uint64_t*>(value)); });
  EXPECT_EQ(left, (std::set<uint64_t>{1, 3, 5, 7, 11}));
}

TEST(HashMap, AVisitorCanEmptyTheMap) {
  const HashMapPtr map(HashMap_AllocMap(4096, sizeof(XeraUuid), 8));
  for (uint64_t key = 0; key < 100; ++key) {
    const XeraUuid uuid = Uuid(key);
    ASSERT_TRUE(HashMap_Put(map.get(), &uuid, &key));
  }
  size_t visits = 0;
  HashMap_Iterate(map.get(), [&](const void* key, void*) {
    ++visits;
    // The key passed here is the map's own copy. It can still be read for the lookup that follows,
    // because entries removed during a visit are freed only when the visit ends.
    EXPECT_TRUE(HashMap_Remove(map.get(), key));
    EXPECT_EQ(HashMap_Get(map.get(), key), nullptr);
  });
  EXPECT_EQ(visits, 100u);
  EXPECT_EQ(HashMap_Count(map.get()), 0u);
  HashMap_Iterate(map.get(), [](const void*, void*) { ADD_FAILURE() << "an emptied map has no entries"; });

  const XeraUuid again = Uuid(5);
  const uint64_t value = 5;
  // The blocks of the removed entries were released when the visit ended, and this put takes one
  // of them again.
  EXPECT_TRUE(HashMap_Put(map.get(), &again, &value));
  EXPECT_EQ(HashMap_Count(map.get()), 1u);
}

// The placement database visits and reads its map from several threads under a shared lock.
TEST(HashMap, ReadersShareTheMap) {
  const HashMapPtr map(HashMap_AllocMap(4096, sizeof(XeraUuid), 8));
  for (uint64_t key = 0; key < 1000; ++key) {
    const XeraUuid uuid = Uuid(key);
    ASSERT_TRUE(HashMap_Put(map.get(), &uuid, &key));
  }
  std::vector<std::future<uint64_t>> readers;
  for (int i = 0; i < 4; ++i) {
    // The threads only read the entries, but every visit also counts itself in and out, which is
    // why the map's `visits` is atomic.
    readers.push_back(std::async(std::launch::async, [&map] {
      uint64_t sum = 0;
      for (int round = 0; round < 20; ++round) {
        HashMap_Iterate(map.get(), [&](const void* key, void* value) {
          // Adds 1 when a lookup made during the visit finds the value that the visitor was given.
          sum += *static_cast<uint64_t*>(value) == *static_cast<uint64_t*>(HashMap_Get(map.get(), key));
        });
      }
      return sum;
    }));
  }
  for (auto& reader : readers) {
    // 20 rounds over 1000 entries.
    EXPECT_EQ(reader.get(), 20'000u);
  }
}

TEST(HashMap, FailuresLeaveTheMapAsItWas) {
  Platform::Faults::Fail("pendra.HashMap_AllocMap");
  EXPECT_EQ(HashMap_AllocMap(12, 16, 32), nullptr);

  const HashMapPtr map(HashMap_AllocMap(12, sizeof(XeraUuid), 8));
  const XeraUuid kept = Uuid(1);
  const XeraUuid refused = Uuid(2);
  const uint64_t one = 1;
  const uint64_t two = 2;
  ASSERT_TRUE(HashMap_Put(map.get(), &kept, &one));
  // The fault has to last for two puts: one of a new key and one that would overwrite.
  Platform::Faults::Fail("pendra.HashMap_Put", 1, 1, 2);
  EXPECT_FALSE(HashMap_Put(map.get(), &refused, &two));
  EXPECT_FALSE(HashMap_Put(map.get(), &kept, &two));
  EXPECT_EQ(HashMap_Count(map.get()), 1u);
  EXPECT_EQ(HashMap_Get(map.get(), &refused), nullptr);
  // The refused overwrite left the first value in place.
  EXPECT_EQ(*static_cast<uint64_t*>(HashMap_Get(map.get(), &kept)), 1u);
  EXPECT_FALSE(HashMap_Remove(map.get(), &refused));
  HashMap_DestroyMap(nullptr);
}

}  // namespace
