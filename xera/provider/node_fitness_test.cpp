// Node fitness against a simulated cluster on the shared clock: the full scan, the batched re-evaluation of
// changed objects, and the published value, compared with worked examples.

#include "node_fitness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/faults.h"
#include "directory_subscriptions.h"
#include "provider_fixture.h"
#include "tessr_lib.h"
#include "xera_config_tree.h"

namespace Plendsvc {
namespace {

using namespace std::chrono_literals;
using Platform::Clock;
using SimCluster::Layout;

constexpr uint64_t kCsn = 10;
constexpr uint64_t kStale = 5;  // A staleCsn below the object's CSN.

// One component of an object: in this host's fault domain or not, and its staleCsn if it has one.
struct Part {
  bool local;
  std::optional<uint64_t> staleCsn;
};

class NodeFitnessTest : public ProviderTesting::ProviderTest {
 protected:
  explicit NodeFitnessTest(const ProviderTesting::ProviderOptions& options = {}) : ProviderTest(options) {
    // Objects of this host with components on the disks of two other nodes.
    for (int i = 0; i < 2; ++i) {
      const XeraUuid node = Cluster().AddNode();
      Cluster().AddDisk(SimCluster::DiskSpec::Capacity(node, SimCluster::kTiB));
    }
  }

  NodeFitness& Fitness() { return Provider().Fitness(); }
  // This host's fault domain: the host has no named one, so its own node.
  XeraUuid LocalDomain() { return Cluster().Self(); }

  // An object of this host under a mirror of the parts, at CSN kCsn.
  XeraUuid AddObject(const std::vector<Part>& parts) {
    std::vector<Layout> leaves;
    const auto& disks = Cluster().Disks();
    for (size_t i = 0; i < parts.size(); ++i) {
      Layout leaf = SimCluster::Component(disks.at(i % disks.size()).uuid, 1 << 20);
      if (parts[i].local) {
        leaf.faultDomain = LocalDomain();
      }
      leaves.push_back(leaf);
    }
    SimCluster::ObjectSpec spec;
    spec.layout = SimCluster::Raid1(std::move(leaves));
    spec.CSN = kCsn;
    const XeraUuid object = Cluster().AddObject(spec);
    objects_.push_back(object);
    SetStaleness(object, parts);
    return object;
  }

  // Rewrites the object's tree with these staleCsn values, component by component.
  void SetStaleness(const XeraUuid& object, const std::vector<Part>& parts) {
    XeraConfigTreePtr tree = Cluster().Tree(object);
    size_t i = 0;
    XeraZobConfigNode* mirror = XeraConfig_FirstChild(tree.get());
    for (XeraZobConfigNode* leaf : XeraConfigChildren(mirror)) {
      leaf->component.policy.staleCsnPresent = parts.at(i).staleCsn.has_value() ? 1 : 0;
      leaf->component.policy.staleCsn = parts.at(i).staleCsn.value_or(0);
      ++i;
    }
    Cluster().PutTree(Cluster().FindObject(object)->owner, object, tree.get());
  }

  void Changed(const XeraUuid& object) {
    TESSREntryHeader header{};
    header.uuid = object;
    Fitness().LocalObjectEntryUpdated(&header, NUK_OK);
  }

  // Lets the armed step's two seconds pass; false when no step is armed.
  [[nodiscard]] static bool RunStep() {
    const bool armed = Testing::Eventually([] {
      const auto waits = Clock::PendingWaits();
      return std::find(waits.begin(), waits.end(), Clock::duration(2s)) != waits.end();
    });
    Clock::Advance(2s);
    return armed;
  }

  // Waits until the directory holds this value as this node's fitness.
  [[nodiscard]] bool Publishes(uint32_t value) {
    return Testing::Eventually(
        [&] {
          struct {
            TESSREntryHeader header;
            uint32_t value;
          } entry{};
          TESSRQuery query{};
          query.owner = Cluster().Self();
          query.uuid = Cluster().Self();
          query.type = static_cast<uint8_t>(TESSREntryType::NODE_FITNESS);
          query.flags = kTessrQueryLatestFirst;
          return TESSR_FindEntry(&query, 0, &entry, sizeof entry) == NUK_OK && entry.value == value;
        },
        30s);
  }

  std::vector<XeraUuid> objects_;
};

// Two stale components outside this host's fault domain and one inside: in the set. One and one: not.
// Only components outside, all stale: not, since nothing is inside. None stale inside, one outside: in.
// A staleCsn equal to the CSN is not stale.
TEST_F(NodeFitnessTest, ScanThenChangedObjectsOnly) {
  const XeraUuid twoOverOne = AddObject({{true, kStale}, {false, kStale}, {false, kStale}});
  const XeraUuid oneAndOne = AddObject({{true, kStale}, {false, kStale}});
  AddObject({{false, kStale}, {false, kStale}});
  const XeraUuid freshInside = AddObject({{true, std::nullopt}, {true, kCsn}, {false, kStale}});

  Changed(twoOverOne);
  EXPECT_TRUE(log_.Contains("Object cache is not ready to use."));
  Fitness().OnLocalObjectSubscription(true);
  ASSERT_TRUE(RunStep());
  EXPECT_TRUE(Publishes(2));
  EXPECT_EQ(Fitness().Value(), 2u);
  // The step publishes before it ends; the changes below are to find none armed.
  ASSERT_TRUE(Testing::Eventually([this] { return Fitness().IsAtRest(); }));

  // The mirror of one and one is brought up to date inside; the fresh one moves to another host; a
  // new object joins. Only these three are looked at again.
  SetStaleness(oneAndOne, {{true, std::nullopt}, {false, kStale}});
  const XeraUuid joined = AddObject({{true, std::nullopt}, {false, kStale}});
  const XeraConfigTreePtr moved = Cluster().Tree(freshInside);
  Cluster().Remove(Cluster().Self(), TESSREntryType::ZOB_OBJECT, freshInside);
  Cluster().PutTree(Cluster().Nodes().front().uuid, freshInside, moved.get());

  Changed(oneAndOne);
  Changed(freshInside);
  Changed(joined);
  Changed(joined);
  EXPECT_EQ(log_.Count("Start node fitness calculation in 2 seconds"), 1u);
  EXPECT_EQ(log_.Count("Skip schedule node fitness calculation as already in-progress"), 3u);
  ASSERT_TRUE(RunStep());
  EXPECT_TRUE(Publishes(3)) << "two over one, the changed mirror and the new object";
  EXPECT_EQ(log_.Count("availability scores"), 2u);
  EXPECT_EQ(log_.Count("Failed to query object " + freshInside.ToString() + " during fitness refresh"), 1u);
  EXPECT_EQ(log_.Count("Removed object " + freshInside.ToString() + " from object set"), 1u);
}

TEST_F(NodeFitnessTest, ChangesDuringAScanWaitForTheStepItArmsAndAnOverflowRescans) {
  const XeraUuid inSet = AddObject({{true, std::nullopt}, {false, kStale}});
  Fitness().OnLocalObjectSubscription(true);
  ASSERT_TRUE(RunStep());
  EXPECT_TRUE(Publishes(1));

  Fitness().LocalObjectEntryUpdated(nullptr, NUK_OK);
  EXPECT_TRUE(log_.Contains("Skip null entry header"));
  Fitness().LocalObjectEntryUpdated(nullptr, NUK_EOVERFLOW);
  EXPECT_TRUE(log_.Contains("Overflow detected, need a full scan"));
  // The scan holds while it asks for the fault domain; the change arrives meanwhile.
  Platform::Faults::Block("xeranukctl.GetFaultDomainId");
  ASSERT_TRUE(RunStep());
  ASSERT_TRUE(Testing::Eventually([] { return Platform::Faults::Fired() == 1; }));
  const XeraUuid late = AddObject({{true, std::nullopt}, {false, kStale}});
  Changed(late);
  Platform::Faults::Release();
  // The scan sees the new object, but publishes nothing while a change waits: the step it arms does.
  ASSERT_TRUE(RunStep());
  EXPECT_TRUE(Publishes(2));
  EXPECT_EQ(log_.Count("Start computing object " + late.ToString() + " availability scores"), 1u);
  EXPECT_EQ(log_.Count("Adding object " + inSet.ToString()), 2u) << "once for each scan";
}

TEST_F(NodeFitnessTest, AFailedScanIsRetriedAndAnUnsubscribedCacheArmsNothing) {
  AddObject({{true, kStale}, {false, kStale}, {false, kStale}});
  Platform::Faults::Fail("xeranukctl.GetFaultDomainId");
  Fitness().OnLocalObjectSubscription(true);
  ASSERT_TRUE(RunStep());
  ASSERT_TRUE(Testing::Eventually([&] { return log_.Contains("Retry node fitness calculation"); }));
  ASSERT_TRUE(RunStep());
  EXPECT_TRUE(Publishes(1));

  Fitness().OnLocalObjectSubscription(false);
  Changed(objects_.front());
  EXPECT_EQ(log_.Count("Object cache is not ready to use."), 1u);
  EXPECT_FALSE(log_.Contains("Start node fitness calculation in 2 seconds"));
}

// Outside a running storage cluster the directory is not available: the scan stops and is not retried.
class WithoutDirectoryTest : public ProviderTesting::ProviderTest {
 protected:
  WithoutDirectoryTest() : ProviderTest({.directoryActive = false}) {}
};

TEST_F(WithoutDirectoryTest, TheScanStopsWithoutRetrying) {
  Provider().Fitness().OnLocalObjectSubscription(true);
  ASSERT_TRUE(Testing::AdvanceWhenWaiting(2s));
  ASSERT_TRUE(
      Testing::Eventually([&] { return log_.Contains("Stop object full scan when xERA is disabled"); }));
  EXPECT_FALSE(log_.Contains("Retry node fitness calculation"));
  const auto waits = Clock::PendingWaits();
  EXPECT_EQ(std::find(waits.begin(), waits.end(), Clock::duration(2s)), waits.end()) << "nothing is armed";
}

// This node of a stretched cluster: the provider's own subscription drives the fitness from the directory.
std::string StretchedHost() {
  return R"({"nodeUuid": ")" + SimTessr::EngineOptions::DefaultSelf().ToString() + R"(", "stretched": true})";
}

class StretchedNodeFitnessTest : public NodeFitnessTest {
 protected:
  StretchedNodeFitnessTest() : NodeFitnessTest({.host = StretchedHost()}) {}
};

TEST_F(StretchedNodeFitnessTest, TheLocalObjectSubscriptionScansAndFollowsTheDirectory) {
  JoinCluster();
  AddObject({{true, std::nullopt}, {false, kStale}});
  {
    const std::lock_guard lock(Provider());
    Provider().Subscriptions().SubscribeTESSR();
  }
  EXPECT_TRUE(log_.Contains("Scheduling scanning all local objects to initialize cache"));
  ASSERT_TRUE(RunStep());
  EXPECT_TRUE(Publishes(1));

  // Adding the object writes it twice, its tree and then its staleness. The step that the first change
  // arms runs only once the second has reached the fitness too, so that it reads the object as it ends up.
  const XeraUuid added = AddObject({{true, kStale}, {false, kStale}, {false, kStale}});
  ASSERT_TRUE(Testing::Eventually(
      [&] { return log_.Count("Local object " + added.ToString() + " update detected") == 2; }));
  ASSERT_TRUE(RunStep());
  EXPECT_TRUE(Publishes(2));
}

}  // namespace
}  // namespace Plendsvc
