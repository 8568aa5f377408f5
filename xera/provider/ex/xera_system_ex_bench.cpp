// The syncing objects query reads each object once and looks each disk's owner up once, and a page of a
// profile's objects starts by a search on its sequence number, so both grow as n log n in the objects.

#include <cstdlib>
#include <memory>
#include <optional>

#include "bench/figures.h"
#include "ex_testing.h"
#include "simtessr/test_directory.h"
#include "syncing_objects_query.h"
#include "testing/support.h"
#include "xeraplend/object_policy_cache.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/xera_system_ex.h"

namespace {

// n log n gives 1.33 from 1,000 to 10,000 objects; the larger directory no longer fits the caches.
const Bench::Ratio kSyncingGrowth("Syncing objects query: time per object at 10,000 objects over 1,000",
                                  "BM_SyncingQuery/10000/iterations:3", "BM_SyncingQuery/1000/iterations:3",
                                  2.0);
const Bench::Cost kSyncingCost("Syncing objects query: ns per object at 10,000 objects",
                               "BM_SyncingQuery/10000/iterations:3");
const Bench::Ratio kPagingGrowth(
    "Associated objects: paging through a profile, time per object at 10,000 over 1,000",
    "BM_PolicyPaging/10000/iterations:3", "BM_PolicyPaging/1000/iterations:3", 2.0);
const Bench::Cost kPagingCost("Associated objects: ns per object paged at 10,000 objects",
                              "BM_PolicyPaging/10000/iterations:3");

constexpr char kProfile[] = "bench-profile";
constexpr int32_t kPageLimit = 100;

// One directory for the program, since the directory scope starts its libraries once; it grows to the
// size that each benchmark asks for.
class Population {
 public:
  static Population& Get() {
    static Population population;
    return population;
  }

  // Objects that resynchronise, each with this node's POLICY entry of the profile.
  void GrowTo(uint32_t objects) {
    for (; count_ < objects; ++count_) {
      const XeraUuid object = XeraSystemExTesting::AddSyncingObject(
          *cluster_, {.state = 6, .bytesToSync = 4096, .recoveryEta = 60}, {.state = 5});
      const XeraConfigurationPolicy policy = XeraSystemExTesting::PolicyRecord(kProfile, count_ % 3);
      cluster_->PutRecord(cluster_->Self(), TESSREntryType::POLICY, object, &policy);
    }
    // The compliance library follows the directory on its own thread: wait until it can reach them all.
    if (!Testing::Eventually([&] { return SyncingObjects() == objects; })) {
      std::abort();
    }
  }

  static uint32_t SyncingObjects() {
    const auto result = Plendsvc::QuerySyncingObjects(nullptr, 0, 1, true);
    return static_cast<uint32_t>(*result->totalObjectsToSync);
  }

 private:
  Population() {
    SimTessr::EngineOptions options;
    options.arenaSize = 1024ull << 20;
    directory_.emplace(options);
    setenv("TESSR_CHARDEV", directory_->SocketPath().c_str(), 1);
    cluster_ = std::make_unique<SimCluster::Cluster>(*directory_, Testing::Seed());
    cluster_->Populate({.nodes = 3});
    const XeraTessrUtil::TessrUtil scope;
  }

  std::optional<SimTessr::TestDirectory> directory_;
  std::unique_ptr<SimCluster::Cluster> cluster_;
  uint32_t count_ = 0;
};

void BM_SyncingQuery(benchmark::State& state) {
  const auto objects = static_cast<uint32_t>(state.range(0));
  Population::Get().GrowTo(objects);
  for (auto _ : state) {
    if (Population::SyncingObjects() != objects) {
      std::abort();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * objects);
}

void BM_PolicyPaging(benchmark::State& state) {
  const auto objects = static_cast<uint32_t>(state.range(0));
  Population::Get().GrowTo(objects);
  const auto cache = Lindrel::MakeRef<Plendsvc::XeraObjProfCache>();
  const auto ex = Lindrel::MakeRef<Plendsvc::XeraSystemExImpl>("xeraSystemEx", cache);
  cache->EnsureFilled();
  for (auto _ : state) {
    uint32_t paged = 0;
    for (int32_t start = 0; start != -1;) {
      Lindrel::Ref<Kiv::Xera::Host::XeraAssociatedObjectsResult> page;
      ex->GetAssociatedObjects(kProfile, {}, start, kPageLimit, page);
      for (size_t i = 0; i < page->data->GetSize(); ++i) {
        const auto& uuids = (*page->data)[i]->xeraObjects;
        paged += uuids != nullptr ? static_cast<uint32_t>(uuids->GetSize()) : 0;
      }
      start = page->offset;
    }
    if (paged != objects) {
      std::abort();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * objects);
  cache->XeraObjProfCacheCleanup();
}
// The directory only grows, so each size is measured whole before the next.
BENCHMARK(BM_SyncingQuery)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolicyPaging)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncingQuery)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolicyPaging)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
