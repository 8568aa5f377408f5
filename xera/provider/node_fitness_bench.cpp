// Node fitness re-evaluates only the objects that changed: the step after a few changes costs the same
// whether this host owns a thousand objects or ten thousand; only the full scan reads them all. Beside it,
// the cost of one host status query.

#include <cstdlib>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "base/faults.h"
#include "bench/figures.h"
#include "node_fitness.h"
#include "provider_fixture.h"
#include "tessr_entry.h"
#include "testing/support.h"

namespace Plendsvc {
namespace {

using namespace std::chrono_literals;

const Bench::Ratio kFollowsChanges(
    "Node fitness: step after 10 changes among 10,000 objects over among 1,000",
    "BM_FitnessStep/10000/iterations:20", "BM_FitnessStep/1000/iterations:20", 2.0);
const Bench::Cost kHostStatus("Provider: ns per QueryHostStatus call, its info line off",
                              "BM_QueryHostStatus");

constexpr int kChanged = 10;

// The process has one provider for its life, so every benchmark shares this host.
class Host : public ProviderTesting::ProviderTest {
 public:
  using ProviderTest::Cluster;
  using ProviderTest::JoinCluster;
  using ProviderTest::Provider;
  void TestBody() override {}
};

Host& TheHost() {
  static Host* const host = [] {
    auto* made = new Host;
    made->JoinCluster();
    made->Cluster().Populate({.nodes = 2, .cacheDisksPerNode = 1, .capacityDisksPerNode = 1});
    return made;
  }();
  return *host;
}

uint64_t Publications() { return Platform::Faults::Calls("xeranukctl.UpdateNodeFitnessEntry"); }

// Lets the armed step run once its timer waits, and waits for its publication.
void RunStep() {
  const uint64_t before = Publications();
  if (!Testing::AdvanceWhenWaiting(2s)) {
    std::abort();
  }
  while (Publications() == before) {
    std::this_thread::yield();
  }
}

void BM_FitnessStep(benchmark::State& state) {
  Host& host = TheHost();
  SimCluster::Cluster& cluster = host.Cluster();
  const auto& disks = cluster.Disks();
  while (cluster.Objects().size() < static_cast<size_t>(state.range(0))) {
    SimCluster::ObjectSpec spec;
    spec.layout = SimCluster::Raid1({SimCluster::Component(disks.at(0).uuid, 1 << 20),
                                     SimCluster::Component(disks.at(disks.size() - 1).uuid, 1 << 20)});
    spec.layout.children[0].faultDomain = cluster.Self();
    cluster.AddObject(spec);
  }
  NodeFitness& fitness = host.Provider().Fitness();
  // The first run scans as the subscription does; later ones as after lost notifications.
  if (Publications() == 0) {
    fitness.OnLocalObjectSubscription(true);
  } else {
    fitness.LocalObjectEntryUpdated(nullptr, NUK_EOVERFLOW);
  }
  RunStep();
  for (auto _ : state) {
    for (int i = 0; i < kChanged; ++i) {
      TESSREntryHeader header{};
      header.uuid = cluster.Objects().at(static_cast<size_t>(i) * 97 % cluster.Objects().size()).uuid;
      fitness.LocalObjectEntryUpdated(&header, NUK_OK);
    }
    RunStep();
  }
}
BENCHMARK(BM_FitnessStep)->Arg(1000)->Arg(10000)->Iterations(20)->Unit(benchmark::kMillisecond);

// A member of a cluster. The fixture keeps every log line, so the call's own info line is off.
void BM_QueryHostStatus(benchmark::State& state) {
  Host& host = TheHost();
  Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kWarning);
  for (auto _ : state) {
    Lindrel::Ref<Kiv::Xera::Host::ClusterStatus> status;
    host.Provider().QueryHostStatus(status);
    benchmark::DoNotOptimize(status.Get());
  }
  Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kTrivia);
}
BENCHMARK(BM_QueryHostStatus);

}  // namespace
}  // namespace Plendsvc
