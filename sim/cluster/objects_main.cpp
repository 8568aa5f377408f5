// Writes objects into a running simulated directory, for tests that drive a process from outside it:
//   sim-objects SOCKET OWNER add UUID...           a one-component object, accessible, with its policy
//   sim-objects SOCKET OWNER inaccessible UUID...  its CONFIG_STATUS rewritten as not accessible
//   sim-objects SOCKET OWNER remove UUID...        its ZOB_OBJECT, POLICY and CONFIG_STATUS removed
//   sim-objects SOCKET OWNER name NAME UUID        a top-level directory NAME of the default container
// OWNER is the node that owns the entries (the host's own node, for objects its processes may change).
// Exits 0 when every write was taken, 1 when one was refused, 2 on a wrong command line.

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "simcluster/cluster.h"
#include "simtessr/control_client.h"
#include "xera_entry_payloads.h"

namespace {

constexpr int kUsage = 2;

std::optional<XeraUuid> Uuid(const char* text) { return XeraUuid::Parse(text); }

int Run(SimCluster::Cluster& cluster, const std::string& command, const std::vector<XeraUuid>& objects,
        const XeraUuid& owner, const std::string& name) {
  if (command == "name") {
    if (objects.size() != 1) {
      return kUsage;
    }
    const TessrZobName record{name.c_str(), XeraUuid{}};
    cluster.PutRecord(owner, TESSREntryType::ZOB_NAME, objects.front(), &record);
    return 0;
  }
  for (const XeraUuid& object : objects) {
    if (command == "add") {
      SimCluster::ObjectSpec spec;
      spec.uuid = object;
      spec.owner = owner;
      spec.layout.size = SimCluster::kGiB;
      spec.componentEntries = false;
      cluster.AddObject(std::move(spec));
    } else if (command == "inaccessible") {
      XeraConfigurationPolicyState state{};
      state.statePresent = 1;
      cluster.PutRecord(owner, TESSREntryType::CONFIG_STATUS, object, &state);
    } else if (command == "remove") {
      for (const TESSREntryType type :
           {TESSREntryType::CONFIG_STATUS, TESSREntryType::POLICY, TESSREntryType::ZOB_OBJECT}) {
        cluster.Remove(owner, type, object);
      }
    } else {
      return kUsage;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: sim-objects SOCKET OWNER add|inaccessible|remove UUID...\n");
    return kUsage;
  }
  const std::optional<XeraUuid> owner = Uuid(argv[2]);
  const std::string command = argv[3];
  const bool named = command == "name";
  if (named && argc < 6) {
    std::fprintf(stderr, "usage: sim-objects SOCKET OWNER name NAME UUID\n");
    return kUsage;
  }
  std::vector<XeraUuid> objects;
  for (int i = named ? 5 : 4; i < argc; ++i) {
    const std::optional<XeraUuid> object = Uuid(argv[i]);
    if (!object) {
      std::fprintf(stderr, "sim-objects: not a UUID: %s\n", argv[i]);
      return kUsage;
    }
    objects.push_back(*object);
  }
  if (!owner) {
    std::fprintf(stderr, "sim-objects: not a UUID: %s\n", argv[2]);
    return kUsage;
  }
  try {
    SimTessr::ControlClient control(argv[1]);
    SimCluster::Cluster cluster(control, *owner);
    const int status = Run(cluster, command, objects, *owner, named ? argv[4] : "");
    if (status == kUsage) {
      std::fprintf(stderr, "sim-objects: wrong command: %s\n", argv[3]);
    }
    return status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sim-objects: %s\n", error.what());
    return 1;
  }
}
