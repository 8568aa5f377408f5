// A query visits every stored object once and sorts only pointers to its matches, so its cost per object
// stays flat as the store grows, plus n log n for the sort of the matches. A clone copies through a scratch
// buffer of just its marshalled size, so its cost per marshalled byte stays flat from small objects to
// large ones. The memory that each cached object costs is reported by type, the store's own share included.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "pxdb_fixture.h"
#include "testing/support.h"

namespace {

using namespace PxdbTesting;

// The scan alone: one filter that no object passes. A larger store no longer fits the caches.
const Bench::Ratio kScanGrowth("praxDB: query without matches, time per object at 100,000 over 1,000",
                               "BM_QueryScan/100000", "BM_QueryScan/1000", 2.5);
// Every object matches and is sorted: the query costs what gathering the pointers, sorting them with the
// same sorter and writing the UUIDs out costs by hand. Its growth per n log n from 1,000 to 100,000 objects
// is the sort's comparisons leaving the caches, which the plain gather and sort shows as much, so it is
// printed without a target.
const Bench::Ratio kSortOverPlain("praxDB: query of 100,000 objects sorted, over a plain gather and sort",
                                  "BM_QuerySorted/100000", "BM_PlainSort/100000", 1.5);
const Bench::Ratio kSortedGrowth(
    "praxDB: query of all objects sorted, time per n log n at 100,000 over 1,000", "BM_QuerySorted/100000",
    "BM_QuerySorted/1000");
const Bench::Ratio kPlainSortedGrowth("praxDB: plain gather and sort, time per n log n at 100,000 over 1,000",
                                      "BM_PlainSort/100000", "BM_PlainSort/1000");
const Bench::Cost kScanCost("praxDB: query without matches, ns per object at 100,000", "BM_QueryScan/100000");
// Items are marshalled bytes: a composite of 2 components over one of 2,000.
const Bench::Ratio kCloneGrowth(
    "praxDB: composite clone, time per marshalled byte at 2 components over 2,000", "BM_CloneComposite/2",
    "BM_CloneComposite/2000", 3.0);
const Bench::Cost kCloneSmall("praxDB: composite clone of 2 components, ns per marshalled byte",
                              "BM_CloneComposite/2");

bool NeverKeep(PxdbHandle*, const PxdbObject*, void*, PxdbFilterStats*, const PxdbFilterEntry*) {
  return false;
}

int ByHealthThenUuid(const void* a, const void* b) {
  const PxdbObject* x = *static_cast<const PxdbObject* const*>(a);
  const PxdbObject* y = *static_cast<const PxdbObject* const*>(b);
  if (x->health.healthFlags != y->health.healthFlags) {
    return x->health.healthFlags < y->health.healthFlags ? -1 : 1;
  }
  return std::memcmp(x->header.uuid.bytes, y->header.uuid.bytes, sizeof(XeraUuid));
}

// Stores of time references, the smallest objects, so that the map's work is what is measured.
PxdbHandle* StoreOf(uint64_t objects) {
  static std::map<uint64_t, StorePtr> stores;
  StorePtr& store = stores[objects];
  if (store == nullptr) {
    store = NewStore();
    ObjectMaker maker(Testing::Seed());
    for (uint64_t i = 0; i < objects; ++i) {
      ObjectPtr object = maker.Make(PxdbTimeReference);
      object->health.healthFlags = static_cast<uint32_t>(maker.Random()() % 16);
      Pxdb_AddEntry(store.get(), object.release());
    }
  }
  return store.get();
}

void RunQuery(benchmark::State& state, PxdbSorterFn sorter, PxdbFilterFn filter) {
  PxdbHandle* store = StoreOf(static_cast<uint64_t>(state.range(0)));
  MemPool pool;
  MemPool_InitOnStdHeap(&pool);
  PxdbQuery* query = nullptr;
  Pxdb_QueryInit(&pool, sorter, nullptr, &query);
  if (filter != nullptr) {
    Pxdb_QueryAppendFilter(query, filter, nullptr);
  }
  for (auto _ : state) {
    XeraConfigUuidList result{};
    benchmark::DoNotOptimize(Pxdb_Query(store, query, &result));
    pool.Free(result.uuids);
  }
  Pxdb_QueryRelease(query);
}

void BM_QueryScan(benchmark::State& state) {
  RunQuery(state, nullptr, NeverKeep);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_QueryScan)->Arg(1000)->Arg(100000);

void BM_QuerySorted(benchmark::State& state) {
  RunQuery(state, ByHealthThenUuid, nullptr);
  const double n = static_cast<double>(state.range(0));
  state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * n * std::log2(n)));
}
BENCHMARK(BM_QuerySorted)->Arg(1000)->Arg(100000);

// The model of a sorted query: the same objects' pointers gathered, sorted and turned into UUIDs.
void BM_PlainSort(benchmark::State& state) {
  PxdbHandle* store = StoreOf(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<const PxdbObject*> objects;
    Pxdb_ForEachEntry(
        store,
        [](const XeraUuid*, PxdbObject** object, void* context) {
          static_cast<std::vector<const PxdbObject*>*>(context)->push_back(*object);
        },
        &objects);
    std::qsort(static_cast<void*>(objects.data()), objects.size(), sizeof objects[0], ByHealthThenUuid);
    std::vector<XeraUuid> uuids;
    uuids.reserve(objects.size());
    for (const PxdbObject* object : objects) {
      uuids.push_back(object->header.uuid);
    }
    benchmark::DoNotOptimize(uuids.data());
  }
  const double n = static_cast<double>(state.range(0));
  state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * n * std::log2(n)));
}
BENCHMARK(BM_PlainSort)->Arg(1000)->Arg(100000);

// A composite whose tree holds `components` components under RAID_1s of up to 100.
ObjectPtr CompositeOf(uint32_t components) {
  ObjectPtr object = MirrorComposite(Testing::Uuid(1), 1, false);
  XeraZobConfigNode* root = object->info.composite->config;
  XeraZobConfigNode* mirror = nullptr;
  for (uint32_t i = 1; i < components; ++i) {
    if (i % 100 == 1) {
      XeraConfig_AllocEvalNode(XeraZobNodeType::kRaid1, nullptr, &mirror);
      XeraConfig_InitNode(mirror, XeraZobNodeType::kRaid1);
      XeraConfig_LinkChild(root, mirror);
    }
    XeraZobConfigNode* component = nullptr;
    XeraConfig_AllocEvalNode(XeraZobNodeType::kComponent, nullptr, &component);
    XeraConfig_InitNode(component, XeraZobNodeType::kComponent);
    component->uuid = Testing::Uuid(i + 10);
    component->component.diskUuid = Testing::Uuid(i + 20);
    component->component.policy.bytesToSync = i;
    component->component.policy.bytesToSyncPresent = 1;
    XeraConfig_LinkChild(mirror, component);
  }
  return object;
}

void BM_CloneComposite(benchmark::State& state) {
  const ObjectPtr source = CompositeOf(static_cast<uint32_t>(state.range(0)));
  const size_t bytes = Marshal(source.get()).size();
  for (auto _ : state) {
    PxdbObject* copy = nullptr;
    benchmark::DoNotOptimize(Pxdb_ClonePxdbObject(source.get(), &copy));
    Pxdb_FreePxdbObject(copy);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CloneComposite)->Arg(2)->Arg(2000);

// The heap that a store of 10,000 objects of one kind takes, per object.
void BM_MemoryPerObject(benchmark::State& state) {
  for (auto _ : state) {
  }
  const struct {
    const char* label;
    PxdbObjectType type;
  } kinds[] = {
      {"component", PxdbObjectComponent},
      {"disk", PxdbObjectDisk},
      {"node", PxdbObjectNode},
      {"time reference", PxdbTimeReference},
      {"discarded components", PxdbDiscardedComp},
  };
  constexpr int kObjects = 10000;
  for (const auto& kind : kinds) {
    ObjectMaker maker(Testing::Seed());
    std::vector<ObjectPtr> objects;
    for (int i = 0; i < kObjects; ++i) {
      objects.push_back(maker.Make(kind.type));
    }
    const size_t before = Bench::HeapInUse();
    {
      StorePtr store = NewStore();
      for (ObjectPtr& object : objects) {
        PxdbObject* copy = nullptr;
        Pxdb_ClonePxdbObject(object.get(), &copy);
        Pxdb_AddEntry(store.get(), copy);
      }
      Bench::Report(std::string("praxDB: heap per cached ") + kind.label + " (random lists and texts)",
                    static_cast<double>(Bench::HeapInUse() - before) / kObjects, "bytes");
    }
  }
  const size_t before = Bench::HeapInUse();
  StorePtr store = NewStore();
  for (int i = 0; i < kObjects; ++i) {
    Pxdb_AddEntry(store.get(), MirrorComposite(Testing::Uuid(i + 1), 3, false).release());
  }
  Bench::Report("praxDB: heap per cached composite of 3 mirrored components",
                static_cast<double>(Bench::HeapInUse() - before) / kObjects, "bytes");
}
BENCHMARK(BM_MemoryPerObject)->Iterations(1)->Repetitions(1);

}  // namespace
