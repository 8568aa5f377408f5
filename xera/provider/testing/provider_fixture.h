#pragma once

// The provider created over the simulated host: a host agent on a loopback port, a simulated cluster
// directory with the process's directory client on it, and the storage-control library over a host
// description. The shared clock is frozen once everything is up, so a test moves the provider's timers
// itself (`Testing::AdvanceWhenWaiting`). Every log line is collected, down to the trivia level.
//
// A host process has one provider and one bridge for its life; each test here has its own, which go with
// the test, after the pool's work. `Init` is not run: a test runs it when it wants the service's start.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plendtesting/local_agent.h"
#include "simcluster/cluster.h"
#include "simplend/call_record.h"
#include "simtessr/test_directory.h"
#include "testing/support.h"
#include "xera_system_nuk_provider.h"

namespace ProviderTesting {

// The cluster that `JoinCluster` joins.
inline constexpr char kClusterUuid[] = "52a1b2c3-d4e5-4f60-8a7b-8c9d0e1f2a3b";

// This node as the directory knows it, two cache flash devices and three hard disks.
std::string DefaultHost();

struct ProviderOptions {
  std::string host = DefaultHost();  // the host description, /etc/drumel/host.json
  bool directoryActive = true;
  uint32_t accessUpdatePeriod = 60;  // seconds
};

class ProviderTest : public ::testing::Test {
 protected:
  ProviderTest() : ProviderTest(ProviderOptions{}) {}
  explicit ProviderTest(const ProviderOptions& options);
  ~ProviderTest() override;

  Plendsvc::XeraSystemNukProvider& Provider() { return *provider_; }
  Trunctl::Xera::XeraInfo& Library() { return *provider_->Library(); }
  PlendTesting::LocalAgent& Agent() { return agent_; }
  SimTessr::TestDirectory& Directory() { return *directory_; }
  // Other nodes, disks and objects of the cluster, written into the directory; made on first use.
  SimCluster::Cluster& Cluster();

  // Makes this host a member of kClusterUuid through the library, as a join would.
  void JoinCluster();

  // The pushes that reached the host agent's internal service and its network system since the last call,
  // oldest first: each the method and, for a property, its path ("UpdateXeraProperty
  // runtime.xeraRuntimeInfo", "RefreshXeraDatastore", "RefreshNetwork" for the network system).
  std::vector<std::string> TakePushes();
  // Every call that reached the host agent since the last call, oldest first. The pushes among them are
  // kept for `TakePushes` too, so that a test reading other calls loses none.
  std::vector<SimPlend::CallEntry> TakeAgentCalls();
  // Waits, in real time, until at least `count` pushes arrived since the last `TakePushes`, then takes
  // them; fewer when they do not come.
  std::vector<std::string> AwaitPushes(size_t count,
                                       std::chrono::seconds deadline = std::chrono::seconds(30));

  Testing::LogCapture log_;

 private:
  std::vector<std::string> pushes_;
  PlendTesting::LocalAgent agent_;
  std::optional<SimTessr::TestDirectory> directory_;
  std::optional<SimCluster::Cluster> cluster_;
  Lindrel::Ref<Plendsvc::XeraSystemNukProvider> provider_;
};

}  // namespace ProviderTesting
