#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "base/faults.h"
#include "pxdb_fixture.h"
#include "testing/support.h"

namespace {

using namespace PxdbTesting;
using Testing::Uuid;

// The filters of the model check: each keeps an object by a plain rule on its header or health.
bool OfType(PxdbHandle*, const PxdbObject* object, void* argument, PxdbFilterStats*, const PxdbFilterEntry*) {
  return object->header.type == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}
bool NotOfType(PxdbHandle* handle, const PxdbObject* object, void* argument, PxdbFilterStats* stats,
               const PxdbFilterEntry* entry) {
  return !OfType(handle, object, argument, stats, entry);
}
bool HealthBelow(PxdbHandle*, const PxdbObject* object, void* argument, PxdbFilterStats*,
                 const PxdbFilterEntry*) {
  return object->health.healthFlags < static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}
bool FirstByteOdd(PxdbHandle*, const PxdbObject* object, void*, PxdbFilterStats*, const PxdbFilterEntry*) {
  return (object->header.uuid.bytes[0] & 1) != 0;
}

const PxdbObject* Deref(const void* address) { return *static_cast<const PxdbObject* const*>(address); }

int ByUuid(const void* a, const void* b) {
  return std::memcmp(Deref(a)->header.uuid.bytes, Deref(b)->header.uuid.bytes, sizeof(XeraUuid));
}
int ByHealthThenUuid(const void* a, const void* b) {
  const uint32_t ha = Deref(a)->health.healthFlags;
  const uint32_t hb = Deref(b)->health.healthFlags;
  return ha != hb ? (ha < hb ? -1 : 1) : ByUuid(a, b);
}

struct Filter {
  PxdbFilterFn function;
  void* argument;
  bool on;
};

bool ModelKeeps(const PxdbObject* object, const std::vector<Filter>& filters) {
  return std::all_of(filters.begin(), filters.end(), [object](const Filter& filter) {
    return !filter.on || filter.function(nullptr, object, filter.argument, nullptr, nullptr);
  });
}

class PxdbQueryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MemPool_InitOnStdHeap(&pool_)); }

  std::vector<XeraUuid> Run(PxdbHandle* store, PxdbSorterFn sorter, const std::vector<Filter>& filters,
                            NUK_ReturnStatus expected = NUK_OK) {
    PxdbQuery* query = nullptr;
    EXPECT_EQ(Pxdb_QueryInit(&pool_, sorter, nullptr, &query), NUK_OK);
    for (const Filter& filter : filters) {
      EXPECT_EQ(Pxdb_QueryAppendFilter(query, filter.function, filter.argument), NUK_OK);
    }
    for (const Filter& filter : filters) {
      if (!filter.on) {
        Pxdb_QueryRemoveFilter(query, filter.function, filter.argument);
      }
    }
    XeraConfigUuidList result{};
    EXPECT_EQ(Pxdb_Query(store, query, &result), expected);
    EXPECT_EQ(result.capacity, result.count);
    EXPECT_EQ(result.uuids == nullptr, result.count == 0);
    std::vector<XeraUuid> uuids(result.begin(), result.end());
    pool_.Free(result.uuids);
    Pxdb_QueryRelease(query);
    return uuids;
  }

  MemPool pool_;
};

// Random stores and random filter sets, against a filter-and-sort over the objects in the map's order. The
// first rounds take the sizes around the objects that a query reads ahead of its filters: none, fewer than
// half of them, fewer than all, exactly all and a few more.
TEST_F(PxdbQueryTest, AgreesWithAPlainFilterAndSort) {
  ObjectMaker maker(Testing::Seed(), 1);
  std::mt19937_64& random = maker.Random();
  const uint32_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33};
  for (size_t round = 0; round < 40; ++round) {
    const StorePtr store = NewStore();
    std::vector<const PxdbObject*> inOrder;
    const uint32_t objects = round < std::size(sizes) ? sizes[round] : static_cast<uint32_t>(random() % 300);
    for (uint32_t i = 0; i < objects; ++i) {
      ObjectPtr object = maker.Make(kAllTypes[random() % std::size(kAllTypes)]);
      object->health.healthFlags = static_cast<uint32_t>(random() % 8);
      inOrder.push_back(object.get());
      ASSERT_EQ(Pxdb_AddEntry(store.get(), object.release()), NUK_OK);
    }
    std::vector<Filter> filters;
    const PxdbFilterFn choices[] = {OfType, NotOfType, HealthBelow, FirstByteOdd};
    for (uint64_t n = random() % 4; n > 0; --n) {
      filters.push_back({choices[random() % 4], reinterpret_cast<void*>(random() % 8), random() % 4 != 0});
    }
    // Removing a filter turns off every entry with its function and argument.
    for (Filter& filter : filters) {
      filter.on = std::none_of(filters.begin(), filters.end(), [&filter](const Filter& other) {
        return !other.on && other.function == filter.function && other.argument == filter.argument;
      });
    }
    const PxdbSorterFn sorters[] = {nullptr, ByUuid, ByHealthThenUuid};
    const PxdbSorterFn sorter = sorters[random() % 3];

    std::vector<const PxdbObject*> kept;
    std::copy_if(inOrder.begin(), inOrder.end(), std::back_inserter(kept),
                 [&filters](const PxdbObject* object) { return ModelKeeps(object, filters); });
    if (sorter != nullptr) {
      std::sort(kept.begin(), kept.end(),
                [sorter](const PxdbObject* a, const PxdbObject* b) { return sorter(&a, &b) < 0; });
    }
    std::vector<XeraUuid> expected;
    for (const PxdbObject* object : kept) {
      expected.push_back(object->header.uuid);
    }
    EXPECT_EQ(Run(store.get(), sorter, filters), expected) << "round " << round;
  }
}

TEST_F(PxdbQueryTest, RemovingAFilterDeactivatesEveryEntryWithItsArgumentOnly) {
  const StorePtr store = NewStore();
  ObjectMaker maker(Testing::Seed());
  for (PxdbObjectType type : kAllTypes) {
    ASSERT_EQ(Pxdb_AddEntry(store.get(), maker.Make(type).release()), NUK_OK);
  }
  void* disk = reinterpret_cast<void*>(uintptr_t{PxdbObjectDisk});
  void* node = reinterpret_cast<void*>(uintptr_t{PxdbObjectNode});
  PxdbQuery* query = nullptr;
  ASSERT_EQ(Pxdb_QueryInit(&pool_, nullptr, nullptr, &query), NUK_OK);
  // More entries than one growth step holds.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Pxdb_QueryAppendFilter(query, NotOfType, disk), NUK_OK);
  }
  ASSERT_EQ(Pxdb_QueryAppendFilter(query, NotOfType, node), NUK_OK);
  ASSERT_EQ(Pxdb_QueryAppendFilter(query, OfType, disk), NUK_OK);
  EXPECT_EQ(query->count, 22U);
  EXPECT_EQ(query->capacity, 2 * kPxdbQueryFilterGrowth);
  XeraConfigUuidList result{};
  ASSERT_EQ(Pxdb_Query(store.get(), query, &result), NUK_OK);
  EXPECT_EQ(result.count, 0U);
  EXPECT_EQ(result.uuids, nullptr);

  Pxdb_QueryRemoveFilter(query, NotOfType, disk);
  for (uint32_t i = 0; i < query->count; ++i) {
    EXPECT_EQ(query->filters[i].on, i < 20 ? 0 : 1) << i;
  }
  Pxdb_QueryRemoveFilter(query, NotOfType, node);
  ASSERT_EQ(Pxdb_Query(store.get(), query, &result), NUK_OK);
  ASSERT_EQ(result.count, 1U);
  pool_.Free(result.uuids);
  Pxdb_QueryRelease(query);
  Pxdb_QueryRelease(nullptr);
}

TEST_F(PxdbQueryTest, FiltersGetTheQuerysStatistics) {
  const StorePtr store = NewStore();
  ObjectMaker maker(Testing::Seed());
  ASSERT_EQ(Pxdb_AddEntry(store.get(), maker.Make(PxdbObjectDisk).release()), NUK_OK);
  auto* stats = reinterpret_cast<PxdbFilterStats*>(&pool_);
  PxdbQuery* query = nullptr;
  ASSERT_EQ(Pxdb_QueryInit(&pool_, nullptr, stats, &query), NUK_OK);
  ASSERT_EQ(Pxdb_QueryAppendFilter(
                query,
                [](PxdbHandle*, const PxdbObject*, void* argument, PxdbFilterStats* seen,
                   const PxdbFilterEntry* entry) {
                  EXPECT_EQ(seen, argument);
                  EXPECT_EQ(entry->argument, argument);
                  return false;
                },
                stats),
            NUK_OK);
  XeraConfigUuidList result{};
  EXPECT_EQ(Pxdb_Query(store.get(), query, &result), NUK_OK);
  Pxdb_QueryRelease(query);
}

TEST_F(PxdbQueryTest, AShortPoolFailsTheQueryWithNoMemory) {
  const StorePtr store = NewStore();
  ASSERT_EQ(Pxdb_AddEntry(store.get(), MirrorComposite(Uuid(1), 2, false).release()), NUK_OK);
  PxdbQuery* query = nullptr;
  Platform::Faults::Fail("pendra.MemPool.allocateZeroed");
  EXPECT_EQ(Pxdb_QueryInit(&pool_, nullptr, nullptr, &query), NUK_NO_MEMORY);
  ASSERT_EQ(Pxdb_QueryInit(&pool_, nullptr, nullptr, &query), NUK_OK);
  Platform::Faults::Fail("pendra.MemPool.reallocate");
  EXPECT_EQ(Pxdb_QueryAppendFilter(query, FirstByteOdd, nullptr), NUK_NO_MEMORY);
  EXPECT_EQ(query->count, 0U);
  Platform::Faults::Fail("pendra.MemPool.allocate");
  XeraConfigUuidList result{};
  EXPECT_EQ(Pxdb_Query(store.get(), query, &result), NUK_NO_MEMORY);
  EXPECT_EQ(result.uuids, nullptr);
  EXPECT_EQ(result.count, 0U);
  Pxdb_QueryRelease(query);
  Platform::Faults::Reset();
}

}  // namespace
