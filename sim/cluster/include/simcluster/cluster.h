#pragma once

// A simulated cluster written into the simulated directory: nodes, their disks and the objects placed on
// those disks, each as the directory entries that a real cluster publishes, with values written through
// the entry payload records and configuration trees of the health library.
//
//   node     NODE, NODE_FAULT_DOMAIN, NODE_USAGE and NODE_DECOM_STATE (state 0 unless told otherwise:
//            without that entry a node's disks do not count), HEALTH_STATUS when asked for
//   disk     DISK, DISK_USAGE, DISK_STATUS and HEALTH_STATUS; DISK_DECOM_STATE, DISK_INCOMING and
//            DISK_OUTGOING when asked for. Owned by its node.
//   object   ZOB_OBJECT (the tree), POLICY, CONFIG_STATUS and one KRIL_OBJECT a component (owned by
//            its disk's node). The object's entries are owned by its owner node, by default the
//            directory's own node, whose entries the placement database follows.
//
// Each Add writes at once; the cluster keeps what it wrote, so tests can compare a database with it and
// change or remove parts later. A refused write throws std::runtime_error naming the entry. Not
// thread-safe: one test thread drives a cluster.

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "simcluster/layout.h"
#include "simtessr/control_client.h"
#include "tessr_entry.h"
#include "xera_config_tree.h"
#include "xera_entry_payloads.h"
#include "xera_expr_fields.h"
#include "xera_policy_record.h"

namespace SimTessr {
class TestDirectory;
}

namespace SimCluster {

inline constexpr uint64_t kGiB = 1ull << 30;
inline constexpr uint64_t kTiB = 1ull << 40;

// HEALTH_STATUS flags: 0 is healthy.
inline constexpr uint32_t kHealthy = 0;

struct NodeSpec {
  XeraUuid uuid{};         // Zero: a fresh one.
  XeraUuid faultDomain{};  // Zero: the node is its own fault domain.
  std::string faultDomainName;
  TessrNodeEntry entry{.majorVersionNum = 1,
                       .minorVersionNum = 0,
                       .flags = 0,
                       .requiredXeraMajorVersion = 1,
                       .requiredXeraMinorVersion = 0};
  TessrNodeUsage usage{.maxComponents = 9000,
                       .dataComponents = 0,
                       .componentsReserved = 0,
                       .leafNum = 0,
                       .leafLimit = 0,
                       .numOwnerServers = 0};
  uint32_t decomState = 0;
  std::optional<uint32_t> healthFlags;  // Set: a HEALTH_STATUS entry with these flags.
};

struct DiskSpec {
  XeraUuid uuid{};  // Zero: a fresh one.
  XeraUuid node{};  // Required: the node that owns the disk.
  // The static description. Its two texts are ignored: volumeName and devName below stand for them.
  TessrDiskEntry entry{};
  std::string volumeName;
  std::string devName;
  TessrDiskUsage usage{};
  TessrDiskStatus status{};
  uint32_t healthFlags = kHealthy;
  std::optional<uint32_t> decomState;             // Set: a DISK_DECOM_STATE entry in this state.
  std::optional<std::vector<XeraUuid>> incoming;  // Set: a DISK_INCOMING entry with these components.
  bool outgoingEntry = false;                     // An empty DISK_OUTGOING entry.

  // A capacity disk of `capacity` bytes in the disk group of `cacheDisk` (zero: none).
  static DiskSpec Capacity(const XeraUuid& node, uint64_t capacity, const XeraUuid& cacheDisk = {});
  // The cache disk of a disk group.
  static DiskSpec Cache(const XeraUuid& node, uint64_t capacity, bool allFlash = false);
};

struct ObjectSpec {
  XeraUuid uuid{};                // Zero: a fresh one.
  XeraUuid owner{};               // Zero: the directory's own node.
  Layout layout;                  // Under a Configuration root.
  std::vector<Layout> witnesses;  // Beside the layout, under the Configuration.
  uint32_t objClass = 0;          // Of the Configuration.
  uint32_t checksumPolicy = 0;    // Of the Configuration.
  uint64_t CSN = 1;
  uint64_t SCSN = 1;
  // The POLICY entry's record; by default hostFailuresToTolerate 1. Its texts and lists are not copied:
  // they must live as long as the cluster.
  std::optional<XeraConfigurationPolicy> policy;
  // The CONFIG_STATUS entry; by default accessible with the tree's sequence numbers.
  std::optional<XeraConfigurationPolicyState> policyState;
  bool policyEntry = true;
  bool statusEntry = true;
  bool componentEntries = true;
  std::optional<uint32_t> healthFlags;  // Set: a HEALTH_STATUS entry with these flags.
};

// A regular cluster for tests that need some of everything.
struct Shape {
  uint32_t nodes = 3;
  uint32_t faultDomains = 0;  // 0: each node its own; else nodes spread round-robin over this many.
  uint32_t cacheDisksPerNode = 1;
  uint32_t capacityDisksPerNode = 2;
  uint64_t diskCapacity = kTiB;
  uint32_t mirroredObjects = 0;  // Each a RAID_1 of two components on disks of different nodes.
  uint64_t objectSize = 10 * kGiB;
};

class Cluster {
 public:
  Cluster(SimTessr::ControlClient& control, const XeraUuid& self, uint64_t seed = 1);
  explicit Cluster(SimTessr::TestDirectory& directory, uint64_t seed = 1);
  Cluster(const Cluster&) = delete;

  XeraUuid AddNode(NodeSpec spec = {});
  XeraUuid AddDisk(DiskSpec spec);
  XeraUuid AddObject(ObjectSpec spec);
  // Nodes, then their disks (cache disks first), then objects.
  void Populate(const Shape& shape);

  // Rewrite one part of what was written (a new revision, the other entries untouched).
  void SetNodeUsage(const XeraUuid& node, const TessrNodeUsage& usage);
  void SetNodeDecomState(const XeraUuid& node, uint32_t decomState);
  void SetDiskUsage(const XeraUuid& disk, const TessrDiskUsage& usage);
  void SetDiskStatus(const XeraUuid& disk, const TessrDiskStatus& status);
  void SetHealth(const XeraUuid& nodeOrDiskOrObject, uint32_t healthFlags);
  // A new tree (and CONFIG_STATUS) for the object, its components' entries replaced.
  void SetLayout(const XeraUuid& object, Layout layout, uint64_t CSN, uint64_t SCSN);

  // Remove a node or disk or object with every entry it has.
  void RemoveNode(const XeraUuid& node);  // Its disks stay.
  void RemoveDisk(const XeraUuid& disk);
  void RemoveObject(const XeraUuid& object);

  // What was written, in the order of the Adds.
  const std::vector<NodeSpec>& Nodes() const { return nodes_; }
  const std::vector<DiskSpec>& Disks() const { return disks_; }
  const std::vector<ObjectSpec>& Objects() const { return objects_; }  // Leaf UUIDs filled in.
  const NodeSpec* FindNode(const XeraUuid& uuid) const;
  const DiskSpec* FindDisk(const XeraUuid& uuid) const;
  const ObjectSpec* FindObject(const XeraUuid& uuid) const;

  // The tree an object was written with, of XeraZobEvalNode (kXeraZobEvalNodeOps).
  XeraConfigTreePtr Tree(const XeraUuid& object) const;

  // One entry, for what the helpers above do not cover: the record that the entry type carries
  // (records/payload_catalogue.h), written in its form. Throws as they do, and std::invalid_argument for
  // an entry type without a record.
  void PutRecord(const XeraUuid& owner, TESSREntryType type, const XeraUuid& uuid, const void* record,
                 uint8_t flags = kTessrEntryHealthy);
  void PutValue(const XeraUuid& owner, TESSREntryType type, const XeraUuid& uuid,
                std::span<const uint8_t> value, uint8_t flags = kTessrEntryHealthy);
  // A ZOB_OBJECT entry holding the tree.
  void PutTree(const XeraUuid& owner, const XeraUuid& uuid, const XeraZobConfigNode* root);
  // Absent entries are no error.
  void Remove(const XeraUuid& owner, TESSREntryType type, const XeraUuid& uuid);

  XeraUuid NewUuid();
  const XeraUuid& Self() const { return self_; }
  SimTessr::ControlClient& Control() { return control_; }

 private:
  void WriteNode(const NodeSpec& node);
  void WriteDisk(const DiskSpec& disk);
  void WriteObject(const ObjectSpec& object);
  void WriteHealth(const XeraUuid& owner, const XeraUuid& uuid, uint32_t healthFlags);
  void FillLeaves(Layout& layout);
  NodeSpec& Node(const XeraUuid& uuid);
  DiskSpec& Disk(const XeraUuid& uuid);
  ObjectSpec& Object(const XeraUuid& uuid);

  SimTessr::ControlClient& control_;
  XeraUuid self_;
  std::mt19937_64 random_;
  std::vector<NodeSpec> nodes_;
  std::vector<DiskSpec> disks_;
  std::vector<ObjectSpec> objects_;
};

// The object's Components and Witnesses, its witnesses last.
std::vector<const Layout*> Leaves(const ObjectSpec& object);

// The object's tree built from its spec alone (leaves as given), of the nodes that `ops` allocates;
// `ops` must outlive the tree, whose deleter uses it.
XeraConfigTreePtr BuildTree(const ObjectSpec& object, const XeraZobAllocOps& ops = kXeraZobEvalNodeOps);

}  // namespace SimCluster
