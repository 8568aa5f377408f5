// The capacity sum visits each disk once and finds its few entries by key in the mapped arena, so it grows
// as n log n in the disks.

#include <cstdlib>
#include <memory>

#include "bench/figures.h"
#include "simcluster/cluster.h"
#include "simtessr/test_directory.h"
#include "tessr_lib.h"
#include "testing/support.h"
#include "xera_capacity.h"

namespace {

// n log n gives 1.33 from 1,000 to 10,000 disks; the larger arena no longer fits the caches.
const Bench::Ratio kGrowth("Capacity: time per disk at 10,000 disks over 1,000",
                           "BM_Capacity/10000/iterations:3", "BM_Capacity/1000/iterations:3", 2.0);
const Bench::Cost kCost("Capacity: ns per disk at 10,000 disks", "BM_Capacity/10000/iterations:3");

constexpr uint32_t kNodes = 10;
constexpr uint32_t kDisksPerGroup = 5;

void BM_Capacity(benchmark::State& state) {
  const auto disks = static_cast<uint32_t>(state.range(0));
  SimTessr::EngineOptions options;
  options.arenaSize = 512ull << 20;
  SimTessr::TestDirectory directory(options);
  SimCluster::Cluster cluster(directory, Testing::Seed());
  cluster.Populate({.nodes = kNodes,
                    .cacheDisksPerNode = disks / kNodes / kDisksPerGroup,
                    .capacityDisksPerNode = disks / kNodes});
  int32_t device = -1;
  uint32_t handle = 0;
  if (TESSR_Initialize(1, &device, &handle) != NUK_OK) {
    std::abort();
  }
  for (auto _ : state) {
    uint64_t capacity = 0;
    uint64_t used = 0;
    if (Xera_GetCapacity(XeraUuid{}, &capacity, &used, nullptr, nullptr, nullptr) != NUK_OK ||
        capacity == 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(capacity);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * disks);
  TESSR_Deinitialize(handle);
}
BENCHMARK(BM_Capacity)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
