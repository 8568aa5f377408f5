#include "ex_testing.h"

#include <deque>
#include <mutex>

#include "xera_config_tree.h"

namespace XeraSystemExTesting {
namespace {

// The cluster keeps pointers to a policy's texts, so they live as long as the program.
const char* Keep(const std::string& text) {
  static std::mutex mutex;
  static std::deque<std::string> texts;
  const std::lock_guard lock(mutex);
  return texts.emplace_back(text).c_str();
}

}  // namespace

XeraConfigurationPolicy PolicyRecord(const std::string& profileId, int64_t generation) {
  XeraConfigurationPolicy policy{};
  policy.hostFailuresToTolerate = 1;
  policy.hostFailuresToTolerateFlags = kXeraPolicyPresent;
  policy.rotkProfileId = const_cast<char*>(Keep(profileId));
  policy.rotkProfileIdFlags = kXeraPolicyPresent;
  policy.rotkProfileGenerationNumber = generation;
  policy.rotkProfileGenerationNumberFlags = kXeraPolicyPresent;
  return policy;
}

namespace {

// A mirror over the first disk and the first disk of another node.
XeraUuid AddMirror(SimCluster::Cluster& cluster) {
  const SimCluster::DiskSpec& first = cluster.Disks().front();
  for (const SimCluster::DiskSpec& disk : cluster.Disks()) {
    if (disk.node != first.node) {
      SimCluster::ObjectSpec spec;
      spec.layout = SimCluster::Raid1({SimCluster::Component(first.uuid, 10 * SimCluster::kGiB),
                                       SimCluster::Component(disk.uuid, 10 * SimCluster::kGiB)});
      return cluster.AddObject(spec);
    }
  }
  throw std::invalid_argument("a mirror needs disks of two nodes");
}

}  // namespace

void RewriteLeaves(SimCluster::Cluster& cluster, const XeraUuid& object,
                   const std::function<void(size_t index, XeraZobConfigNode& leaf)>& change) {
  XeraConfigTreePtr tree = cluster.Tree(object);
  std::vector<XeraZobConfigNode*> leaves;
  XeraZobWalkState state;
  XERAZOB_TraverseConfiguration(
      &state, tree.get(), XeraZobWalkOrder::kDepthFirst,
      [](XeraZobConfigNode* node, uint32_t, void* arg) {
        if (XeraConfig_IsLeafType(node->type)) {
          static_cast<std::vector<XeraZobConfigNode*>*>(arg)->push_back(node);
        }
        return NUK_OK;
      },
      nullptr, &leaves);
  for (size_t i = 0; i < leaves.size(); ++i) {
    change(i, *leaves[i]);
  }
  cluster.PutTree(cluster.FindObject(object)->owner, object, tree.get());
}

XeraUuid AddSyncingObject(SimCluster::Cluster& cluster, const SyncSpec& first, const SyncSpec& second) {
  const XeraUuid object = AddMirror(cluster);
  RewriteLeaves(cluster, object, [&](size_t index, XeraZobConfigNode& leaf) {
    const SyncSpec& spec = index == 0 ? first : second;
    XeraComponentPolicy& policy = leaf.component.policy;
    policy.componentState = spec.state;
    policy.componentStatePresent = 1;
    policy.bytesToSync = spec.bytesToSync;
    policy.bytesToSyncPresent = spec.bytesToSync != 0;
    policy.recoveryETA = spec.recoveryEta.value_or(0);
    policy.recoveryETAPresent = spec.recoveryEta.has_value();
    policy.flags = spec.flags.value_or(0);
    policy.flagsPresent = spec.flags.has_value();
  });
  return object;
}

}  // namespace XeraSystemExTesting
