#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Trunctl::Xera {

// This host's view of its cluster. Outside a cluster only nodeUuid is set.
struct XeraClusterState {
  struct Member {
    std::string nodeUuid;
    std::string hostName;

    bool operator==(const Member&) const = default;
  };

  bool enabled = false;  // The host is in a cluster.
  std::string clusterUuid;
  std::vector<Member> members;
  std::string nodeState;  // "DISCOVERY", "JOINING", "AGENT", "MASTER", "BACKUP" or "STANDALONE"
  std::string nodeUuid;
  std::string health;  // "UNKNOWN", "HEALTHY" or "UNHEALTHY"
};

// One datastore of the cluster. The default one has the cluster's UUID and exists while the host is a member.
struct XeraDatastore {
  std::string uuid;
  std::string name;
  bool isDefault = false;

  bool operator==(const XeraDatastore&) const = default;
};

// What the host remembers of its decommissioning across restarts. The library does not interpret it.
struct PersistedDecomState {
  uint32_t decommissioned = 0;
  uint32_t mode = 0;
  uint32_t version = 0;

  bool operator==(const PersistedDecomState&) const = default;
};

enum class DataEfficiencyMode : uint32_t { kOff = 0, kDeduplication = 2 };

}  // namespace Trunctl::Xera
