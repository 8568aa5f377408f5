/*
 * Runs one simulated directory and cluster for the whole test program and gives the tests access
 * to them. A global test environment, registered during static initialisation, builds both before
 * the first test and waits until the compliance library can answer. The fixture's static functions
 * then reach them through the environment pointer, so they may be called only between its SetUp
 * and TearDown.
 */
#include "directory_fixture.h"

#include <cstdlib>
#include <optional>

#include "xera_entry_payloads.h"
#include "xeraplend/tessr_util.h"

namespace TessrUtilTesting {
namespace {

// Serves the directory from a root of its own, which outlives the roots of the single tests.
class DirectoryEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    root_.emplace();
    directory_.emplace();
    // Set before AwaitLibraries makes the first TessrUtil, because that one starts the libraries
    // for the rest of the process.
    setenv("TESSR_CHARDEV", directory_->SocketPath().c_str(), 1);
    cluster_.emplace(*directory_, Testing::Seed());
    cluster_->Populate({.nodes = 3});
    AwaitLibraries();
  }

  void TearDown() override {
    // The cluster was built on the directory, so it goes first.
    cluster_.reset();
    directory_.reset();
    root_.reset();
  }

  SimTessr::TestDirectory& Directory() { return *directory_; }
  SimCluster::Cluster& Cluster() { return *cluster_; }

 private:
  // The compliance library follows the directory from its own poll thread; until it has seen the
  // directory active it cannot tell about any object.
  void AwaitLibraries() {
    const XeraUuid probe = AddMirroredObject(*cluster_);
    const XeraTessrUtil::TessrUtil scope;
    ASSERT_TRUE(Testing::Eventually([&] { return scope.IsObjectAccessible(probe); }));
  }

  std::optional<Testing::TempRoot> root_;
  std::optional<SimTessr::TestDirectory> directory_;
  std::optional<SimCluster::Cluster> cluster_;
};

// GoogleTest owns the environment and deletes it; this pointer only borrows it.
DirectoryEnvironment* const environment =
    static_cast<DirectoryEnvironment*>(testing::AddGlobalTestEnvironment(new DirectoryEnvironment));

}  // namespace

SimTessr::TestDirectory& DirectoryTest::Directory() { return environment->Directory(); }
SimCluster::Cluster& DirectoryTest::Cluster() { return environment->Cluster(); }

XeraUuid AddMirroredObject(SimCluster::Cluster& cluster) {
  const SimCluster::DiskSpec& first = cluster.Disks().front();
  const SimCluster::DiskSpec* second = nullptr;
  // The mirror's second half goes on the first disk found on another node, so the cluster must
  // have disks on at least two nodes.
  for (const SimCluster::DiskSpec& disk : cluster.Disks()) {
    if (disk.node != first.node) {
      second = &disk;
      break;
    }
  }
  SimCluster::ObjectSpec spec;
  spec.layout = SimCluster::Raid1({SimCluster::Component(first.uuid, 10 * SimCluster::kGiB),
                                   SimCluster::Component(second->uuid, 10 * SimCluster::kGiB)});
  return cluster.AddObject(spec);
}

XeraUuid DirectoryTest::AddObject() { return AddMirroredObject(Cluster()); }

void DirectoryTest::SetState(const XeraUuid& object, uint32_t state) {
  const SimCluster::ObjectSpec& spec = *Cluster().FindObject(object);
  // Works on a copy, so the fields other than the state are written back as the cluster's
  // specification holds them. The object must be one that the cluster added with a policy state.
  XeraConfigurationPolicyState record = *spec.policyState;
  record.state = state;
  Cluster().PutRecord(spec.owner, TESSREntryType::CONFIG_STATUS, object, &record);
}

}  // namespace TessrUtilTesting
