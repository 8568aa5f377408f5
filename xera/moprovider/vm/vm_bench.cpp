// The object monitor drains a burst of changes, and the metadata manager answers a whole-datastore
// query, at a cost per item that grows no faster than log n.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "moprovider/vm_metadata.h"
#include "moprovider/vm_object_monitor.h"
#include "plendtesting/local_agent.h"
#include "simcluster/cluster.h"
#include "simtessr/test_directory.h"
#include "testing/support.h"
#include "xera_entry_payloads.h"
#include "xeraplend/tessr_util.h"

namespace {

// n log n from 1,000 to 10,000 items is a third more per item; the rest is room for noise.
const Bench::Ratio kBurstScaling(
    "Object monitor: cost per change of a 10,000-change burst over a 1,000-change one",
    "BM_MonitorBurst/10000/iterations:3/real_time", "BM_MonitorBurst/1000/iterations:3/real_time", 1.6);
const Bench::Ratio kQueryScaling("Metadata: cost per VM of a whole-datastore query, 10,000 VMs over 1,000",
                                 "BM_DatastoreMetadata/10000/iterations:3/real_time",
                                 "BM_DatastoreMetadata/1000/iterations:3/real_time", 1.6);

const std::string kContainer = "xera:5230aa1122bb33cc-44dd5566778899ee";

std::atomic<uint64_t> heardChanges{0};

void CountHeard(const Lindrel::Ref<Xera::PyTessrUtil::ObjectStatusBatch>& batch) {
  heardChanges.fetch_add(batch->GetSize(), std::memory_order_release);
}

// One change a VM, queued as the compliance library queues them, until the drain has handed all on.
void BM_MonitorBurst(benchmark::State& state) {
  static PlendTesting::LocalAgent agent;
  static Lindrel::Ref<Xera::PyTessrUtil::PyXeraVmObjectMonitor> monitor;
  if (!monitor) {
    Lindrel::Service::SetLogLevel(Lindrel::Service::LogLevel::kWarning);
    Xera::PyTessrUtil::CreatePyXeraVmObjectMonitor(*Lindrel::Service::Logger::sDefaultLogger, monitor);
    Xera::PyTessrUtil::PyXeraVmObjectMonitor::SetStatusHandOff(&CountHeard);
  }
  const auto changes = static_cast<uint64_t>(state.range(0));
  std::vector<XeraUuid> objects;
  for (uint64_t i = 0; i < changes; ++i) {
    objects.push_back(Testing::Uuid(i + 1));
  }
  for (auto _ : state) {
    const uint64_t target = heardChanges.load(std::memory_order_acquire) + changes;
    for (uint64_t i = 0; i < changes; ++i) {
      Xera::PyTessrUtil::VmMonitorCallback(&objects[i], 1, 1, 0, 0, i % 7 == 0, nullptr);
    }
    while (heardChanges.load(std::memory_order_acquire) < target) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * changes));
}

// A directory with n accessible objects, each with HA metadata of a VM on the container.
struct Datastore {
  SimTessr::TestDirectory directory;
  std::optional<SimCluster::Cluster> cluster;
  std::unique_ptr<XeraTessrUtil::TessrUtil> scope;
  size_t vms = 0;

  Datastore() {
    setenv("TESSR_CHARDEV", directory.SocketPath().c_str(), 1);
    cluster.emplace(directory, 1);
    scope = std::make_unique<XeraTessrUtil::TessrUtil>();
  }

  void Grow(size_t target) {
    XeraConfigurationPolicyState accessible{};
    accessible.state = kXeraObjectAccessible;
    accessible.statePresent = 1;
    for (; vms < target; ++vms) {
      const XeraUuid object = Testing::Uuid(1000000 + vms);
      cluster->PutRecord(directory.Self(), TESSREntryType::CONFIG_STATUS, object, &accessible);
      const std::string text = "[]/kdfs/volumes/" + kContainer + "/" + object.ToString() +
                               "/vm.tlx;restart=" + std::to_string(vms);
      TessrHAMetadata record{const_cast<char*>(text.c_str())};
      cluster->PutRecord(directory.Self(), TESSREntryType::HA_METADATA, object, &record);
    }
    const XeraUuid last = Testing::Uuid(1000000 + vms - 1);
    while (!scope->IsObjectAccessible(last)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

void BM_DatastoreMetadata(benchmark::State& state) {
  static Datastore datastore;
  datastore.Grow(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Lindrel::Ref<Xera::PyTessrUtil::VmMetadataResults> results;
    Xera::PyTessrUtil::RetrieveAllMetadata(*Lindrel::Service::Logger::sDefaultLogger,
                                           "/kdfs/volumes/" + kContainer, results);
    if (results->GetSize() != datastore.vms) {
      state.SkipWithError("the query missed VMs");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_MonitorBurst)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatastoreMetadata)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
