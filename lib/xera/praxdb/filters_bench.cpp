// A placement query asks each disk about its node, its cache disk and its space, each one lookup in the
// store, so its cost per disk stays flat as the cluster grows: a larger store no longer fits the caches, but
// the query asks for the lines of the disks ahead while the filters work on one, so their misses overlap.
// A deduplicated disk also reads the kernel's ratio option for its physical use, which is what its extra
// cost is.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "bench/figures.h"
#include "placement_fixture.h"
#include "testing/support.h"
#include "xera_pxdb_filters.h"

namespace {

using Testing::kGiB;

const Bench::Ratio kPlacementGrowth("praxDB placement query: time per disk at 10,000 disks over 100",
                                    "BM_PlacementQuery/10000", "BM_PlacementQuery/100", 1.5);
const Bench::Cost kPlacementCost("praxDB placement query: ns per disk at 10,000 disks",
                                 "BM_PlacementQuery/10000");
const Bench::Cost kDedupCost("praxDB placement query: ns per deduplicated disk at 10,000 disks",
                             "BM_DedupPlacementQuery/10000");

constexpr uint64_t kDisksPerNode = 8;

// Nodes of one cache disk and seven capacity disks each, every one usable.
Testing::PlacementStore* ClusterOf(uint64_t disks, bool deduplicated) {
  static std::map<std::pair<uint64_t, bool>, std::unique_ptr<Testing::PlacementStore>> stores;
  std::unique_ptr<Testing::PlacementStore>& store = stores[{disks, deduplicated}];
  if (store == nullptr) {
    store = std::make_unique<Testing::PlacementStore>();
    uint64_t next = 1;
    for (uint64_t made = 0; made < disks; made += kDisksPerNode) {
      const XeraUuid node = Testing::Uuid(next++);
      const XeraUuid cache = Testing::Uuid(next++);
      store->AddNode(node);
      store->AddCacheDisk(cache, node);
      for (uint64_t d = 1; d < kDisksPerNode; ++d) {
        PxdbDiskInfo& disk = *store->AddDisk(Testing::Uuid(next++), node, cache, 1000 * kGiB)->info.disk;
        disk.status.capacityUsed = (next % 500) * kGiB;
        disk.usage.numTotalComponents = static_cast<uint32_t>(next % 97);
        if (deduplicated) {
          disk.entry.dedupScope = 1;
          disk.entry.logicalCapacity = disk.entry.physDiskCapacity = 1000 * kGiB;
          disk.status.physDiskCapacityUsed = disk.status.capacityUsed;
        }
      }
    }
  }
  return store.get();
}

void RunPlacementQuery(benchmark::State& state, bool deduplicated) {
  const auto disks = static_cast<uint64_t>(state.range(0));
  Testing::PlacementStore* store = ClusterOf(disks, deduplicated);
  XeraComponentPolicy policy{};
  policy.capacity = {10 * kGiB, 10 * kGiB};
  PxdbPolicyFilterArg fit{90, &policy};
  MemPool pool;
  MemPool_InitOnStdHeap(&pool);
  PxdbFilterStats stats{};
  PxdbQuery* query = nullptr;
  // No sorter: the sort of the matches is the store's own cost, measured with it.
  Pxdb_QueryInit(&pool, nullptr, &stats, &query);
  Pxdb_QueryAppendFilter(query, PxdbFilter_Type, reinterpret_cast<void*>(uintptr_t{PxdbObjectDisk}));
  Pxdb_QueryAppendFilter(query, PxdbFilter_NotSSD, nullptr);
  Pxdb_QueryAppendFilter(query, PxdbFilter_AvailableNode, nullptr);
  Pxdb_QueryAppendFilter(query, PxdbFilter_AvailableDisk, nullptr);
  Pxdb_QueryAppendFilter(query, PxdbFilter_Policy, &fit);
  for (auto _ : state) {
    XeraConfigUuidList result{};
    benchmark::DoNotOptimize(Pxdb_Query(store->Handle(), query, &result));
    pool.Free(result.uuids);
  }
  Pxdb_QueryRelease(query);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * disks));
}

void BM_PlacementQuery(benchmark::State& state) { RunPlacementQuery(state, false); }
BENCHMARK(BM_PlacementQuery)->Arg(100)->Arg(10000);

void BM_DedupPlacementQuery(benchmark::State& state) { RunPlacementQuery(state, true); }
BENCHMARK(BM_DedupPlacementQuery)->Arg(10000);

}  // namespace
