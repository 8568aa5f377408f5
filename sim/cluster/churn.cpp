// A cluster that keeps changing under a running host: writes a small cluster into the simulated directory
// on its socket, then changes it a little every few milliseconds until SIGINT or SIGTERM. Nodes with
// their disks come and go, objects are added, removed and re-laid out, usage, status and health records
// are rewritten, and now and then a burst of writes is held back so that subscribers' backlogs fold.
//   cluster-churn [--socket PATH] [--seed N] [--interval-ms N]
// The socket is the directory's device path by default. Once the cluster is written it prints the objects
// that stay for the whole run, then "ready":
//   objects <uuid> <uuid> ...
//   ready
// and on stop "changes <count>", exiting 0. A write that the directory refuses ends it with status 1.

#include <signal.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/stop_signals.h"
#include "simcluster/cluster.h"
#include "simoptions/options.h"
#include "simtessr/control_client.h"
#include "simtessr/engine.h"

namespace {

constexpr int kUsage = 2;
constexpr long kDefaultIntervalMs = 10;
constexpr long kMaxIntervalMs = 60'000;
constexpr uint32_t kStableNodes = 3;
constexpr uint32_t kStableObjects = 6;
constexpr size_t kMaxTransientNodes = 4;
constexpr size_t kMaxTransientObjects = 12;
constexpr uint32_t kCapacityDisksPerNode = 2;
constexpr uint32_t kHeldBurstWrites = 24;
constexpr uint64_t kObjectSize = 8 * SimCluster::kGiB;
constexpr uint32_t kUnhealthyFlags = 0x1;

struct Options {
  std::string socket;
  uint64_t seed = 1;
  long intervalMs = kDefaultIntervalMs;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  return SimOptions::ForEachOption(argc, argv, [&](std::string_view option, const char* value) {
    long number = 0;
    if (option == "--socket") {
      options.socket = value;
    } else if (option == "--seed" && SimOptions::ParseNumber(value, LONG_MAX, number)) {
      options.seed = static_cast<uint64_t>(number);
    } else if (option == "--interval-ms" && SimOptions::ParseNumber(value, kMaxIntervalMs, number)) {
      options.intervalMs = number;
    } else {
      return false;
    }
    return true;
  });
}

// A node that the churn added, with the capacity disks that its objects use.
struct TransientNode {
  XeraUuid uuid;
  std::vector<XeraUuid> disks;  // its cache disk first
};

class Churn {
  struct Change {
    size_t weight;
    void (Churn::*run)();
  };

 public:
  Churn(SimTessr::ControlClient& control, uint64_t seed)
      : cluster_(control, SimTessr::EngineOptions::DefaultSelf(), seed), random_(seed) {}

  // The stable part: nodes with their disks and mirrored objects that stay for the whole run.
  std::vector<XeraUuid> Start() {
    cluster_.Populate({.nodes = kStableNodes,
                       .capacityDisksPerNode = kCapacityDisksPerNode,
                       .mirroredObjects = kStableObjects,
                       .objectSize = kObjectSize});
    std::vector<XeraUuid> objects;
    for (const SimCluster::ObjectSpec& object : cluster_.Objects()) {
      objects.push_back(object.uuid);
      stableObjects_.push_back(object.uuid);
    }
    for (const SimCluster::DiskSpec& disk : cluster_.Disks()) {
      if (disk.entry.isSsd == 0) {
        capacityDisks_.push_back(disk.uuid);
      }
    }
    return objects;
  }

  // One change, drawn by weight. A node comes or goes about twice a second at the default interval, as
  // when hosts are added and taken out; the records change far more often, as usage and status do.
  void Step() {
    static constexpr Change kChanges[] = {
        {1, &Churn::ChangeNodes},     {8, &Churn::ChangeObjects}, {8, &Churn::Relayout},
        {16, &Churn::RewriteAnyDisk}, {8, &Churn::RewriteNode},   {1, &Churn::HeldBurst},
    };
    size_t total = 0;
    for (const Change& change : kChanges) {
      total += change.weight;
    }
    size_t pick = Pick(total);
    for (const Change& change : kChanges) {
      if (pick < change.weight) {
        (this->*change.run)();
        return;
      }
      pick -= change.weight;
    }
  }

  uint64_t Changes() const { return changes_; }

 private:
  void ChangeNodes() {
    const bool add = transientNodes_.empty() || (transientNodes_.size() < kMaxTransientNodes && Pick(2) == 0);
    add ? AddNode() : RemoveNode();
  }

  void ChangeObjects() {
    const bool add =
        transientObjects_.empty() || (transientObjects_.size() < kMaxTransientObjects && Pick(2) == 0);
    add ? AddObject() : RemoveObject();
  }

  void RewriteAnyDisk() { RewriteDisk(AnyCapacityDisk()); }

  size_t Pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }

  template <typename T>
  const T& AnyOf(const std::vector<T>& items) {
    return items[Pick(items.size())];
  }

  XeraUuid AnyCapacityDisk() {
    std::vector<XeraUuid> disks = capacityDisks_;
    for (const TransientNode& node : transientNodes_) {
      disks.insert(disks.end(), node.disks.begin() + 1, node.disks.end());
    }
    return AnyOf(disks);
  }

  void AddNode() {
    TransientNode node{cluster_.AddNode(), {}};
    node.disks.push_back(cluster_.AddDisk(SimCluster::DiskSpec::Cache(node.uuid, SimCluster::kTiB)));
    for (uint32_t i = 0; i < kCapacityDisksPerNode; ++i) {
      node.disks.push_back(
          cluster_.AddDisk(SimCluster::DiskSpec::Capacity(node.uuid, SimCluster::kTiB, node.disks.front())));
    }
    transientNodes_.push_back(std::move(node));
    ++changes_;
  }

  // The node's objects go first, then its capacity disks, its cache disk and the node itself.
  void RemoveNode() {
    const size_t index = Pick(transientNodes_.size());
    const TransientNode node = transientNodes_[index];
    transientNodes_.erase(transientNodes_.begin() + static_cast<std::ptrdiff_t>(index));
    for (size_t i = transientObjects_.size(); i-- > 0;) {
      if (UsesNode(transientObjects_[i], node.uuid)) {
        cluster_.RemoveObject(transientObjects_[i]);
        transientObjects_.erase(transientObjects_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    for (size_t i = node.disks.size(); i-- > 0;) {
      cluster_.RemoveDisk(node.disks[i]);
    }
    cluster_.RemoveNode(node.uuid);
    ++changes_;
  }

  bool UsesNode(const XeraUuid& object, const XeraUuid& node) const {
    const SimCluster::ObjectSpec* spec = cluster_.FindObject(object);
    for (const SimCluster::Layout* leaf : SimCluster::Leaves(*spec)) {
      const SimCluster::DiskSpec* disk = cluster_.FindDisk(leaf->disk);
      if (disk != nullptr && disk->node == node) {
        return true;
      }
    }
    return false;
  }

  // A mirror over two capacity disks of different nodes.
  void AddObject() {
    const XeraUuid first = AnyCapacityDisk();
    XeraUuid second = AnyCapacityDisk();
    for (int tries = 0; NodeOf(second) == NodeOf(first) && tries < 8; ++tries) {
      second = AnyCapacityDisk();
    }
    if (NodeOf(second) == NodeOf(first)) {
      return;
    }
    SimCluster::ObjectSpec object;
    object.layout = SimCluster::Raid1(
        {SimCluster::Component(first, kObjectSize), SimCluster::Component(second, kObjectSize)});
    transientObjects_.push_back(cluster_.AddObject(std::move(object)));
    ++changes_;
  }

  void RemoveObject() {
    const size_t index = Pick(transientObjects_.size());
    cluster_.RemoveObject(transientObjects_[index]);
    transientObjects_.erase(transientObjects_.begin() + static_cast<std::ptrdiff_t>(index));
    ++changes_;
  }

  XeraUuid NodeOf(const XeraUuid& disk) const { return cluster_.FindDisk(disk)->node; }

  // One component of a stable object goes absent or comes back: a new tree with the next sequence numbers.
  void Relayout() {
    const SimCluster::ObjectSpec& object = *cluster_.FindObject(AnyOf(stableObjects_));
    SimCluster::Layout layout = object.layout;
    SimCluster::Layout& component = layout.children[Pick(layout.children.size())];
    component.componentState = component.componentState == SimCluster::kComponentActive
                                   ? SimCluster::kComponentAbsent
                                   : SimCluster::kComponentActive;
    cluster_.SetLayout(object.uuid, std::move(layout), object.CSN + 1, object.SCSN + 1);
    ++changes_;
  }

  void RewriteDisk(const XeraUuid& disk) {
    const SimCluster::DiskSpec& spec = *cluster_.FindDisk(disk);
    TessrDiskStatus status = spec.status;
    status.capacityUsed = std::uniform_int_distribution<uint64_t>(0, spec.entry.capacity)(random_);
    status.avgReadsPerSecond = Pick(10'000);
    status.avgWritesPerSecond = Pick(10'000);
    cluster_.SetDiskStatus(disk, status);
    TessrDiskUsage usage = spec.usage;
    usage.capacityReserved = std::uniform_int_distribution<uint64_t>(0, spec.entry.capacity)(random_);
    cluster_.SetDiskUsage(disk, usage);
    cluster_.SetHealth(disk, Pick(4) == 0 ? kUnhealthyFlags : SimCluster::kHealthy);
    ++changes_;
  }

  void RewriteNode() {
    const SimCluster::NodeSpec& node = AnyOf(cluster_.Nodes());
    TessrNodeUsage usage = node.usage;
    usage.dataComponents = static_cast<uint32_t>(Pick(usage.maxComponents));
    cluster_.SetNodeUsage(node.uuid, usage);
    ++changes_;
  }

  // Writes that queue in the directory while its events are held, so that a subscriber's backlog folds.
  void HeldBurst() {
    SimTessr::ControlClient& control = cluster_.Control();
    Check(control.HoldEvents(), "holding events");
    try {
      for (uint32_t i = 0; i < kHeldBurstWrites; ++i) {
        RewriteDisk(AnyCapacityDisk());
      }
    } catch (...) {
      control.ReleaseEvents();
      throw;
    }
    Check(control.ReleaseEvents(), "releasing events");
  }

  static void Check(NUK_ReturnStatus status, const std::string& what) {
    if (status != NUK_OK) {
      throw std::runtime_error("the directory refused " + what + ": status " + std::to_string(status));
    }
  }

  SimCluster::Cluster cluster_;
  std::mt19937_64 random_;
  std::vector<XeraUuid> stableObjects_;
  std::vector<XeraUuid> capacityDisks_;  // of the stable nodes
  std::vector<TransientNode> transientNodes_;
  std::vector<XeraUuid> transientObjects_;
  uint64_t changes_ = 0;
};

// True once a stop signal came, after waiting at most the interval for one.
bool StopRequested(const sigset_t& stops, long intervalMs) {
  const timespec wait{.tv_sec = intervalMs / 1000, .tv_nsec = (intervalMs % 1000) * 1'000'000};
  return sigtimedwait(&stops, nullptr, &wait) > 0;
}

int Run(const Options& options, const sigset_t& stops) {
  SimTessr::ControlClient control(options.socket);
  Churn churn(control, options.seed);
  std::printf("objects");
  for (const XeraUuid& object : churn.Start()) {
    std::printf(" %s", object.ToString().c_str());
  }
  std::printf("\nready\n");
  std::fflush(stdout);
  while (!StopRequested(stops, options.intervalMs)) {
    churn.Step();
  }
  std::printf("changes %llu\n", static_cast<unsigned long long>(churn.Changes()));
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--socket PATH] [--seed N] [--interval-ms N]\n", argv[0]);
    return kUsage;
  }
  const sigset_t stops = Platform::BlockStopSignals();
  try {
    return Run(options, stops);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "cluster-churn: %s\n", failure.what());
    return EXIT_FAILURE;
  }
}
