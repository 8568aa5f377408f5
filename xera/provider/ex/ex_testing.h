#pragma once

// Objects for the tests and the benchmark of the extended system object: POLICY records of a profile,
// and mirrors whose components resynchronise.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "simcluster/cluster.h"
#include "xera_config_node.h"
#include "xera_policy_record.h"

namespace XeraSystemExTesting {

// A POLICY record naming the profile and generation; its texts live as long as the program.
XeraConfigurationPolicy PolicyRecord(const std::string& profileId, int64_t generation);

// What one component of a resynchronising object says about its copy.
struct SyncSpec {
  uint64_t state = 6;
  uint64_t bytesToSync = 0;  // 0: not present
  std::optional<uint32_t> recoveryEta;
  std::optional<uint32_t> flags;
};

// A mirror over disks of two nodes whose components (in tree order) report these states.
XeraUuid AddSyncingObject(SimCluster::Cluster& cluster, const SyncSpec& first, const SyncSpec& second);

// The object's tree with each leaf changed by `change`, written again.
void RewriteLeaves(SimCluster::Cluster& cluster, const XeraUuid& object,
                   const std::function<void(size_t index, XeraZobConfigNode& leaf)>& change);

}  // namespace XeraSystemExTesting
