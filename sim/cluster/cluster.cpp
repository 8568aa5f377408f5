/*
 * Keeps a model of nodes, disks and objects in memory and writes matching records through a
 * control client. The Add calls complete a spec with whatever it lacks, store it and write its
 * entries from the stored copy, while the setters change the stored spec first and then rewrite
 * the entries concerned. Removals read the owner and uuid from the spec, drop its entries and
 * erase it last. Nodes have to be added before their disks, and objects removed before the disks
 * they use. Populate builds a regular cluster out of the same calls.
 */
#include "simcluster/cluster.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "simtessr/test_directory.h"

namespace SimCluster {

namespace {

using enum TESSREntryType;

inline constexpr uint32_t kFormatVersion = 10;
inline constexpr uint64_t kMaxComponentsPerDisk = 9000;

// Specs are few, and a linear search keeps them in the order they were added.
template <typename Specs>
auto FindIn(Specs& specs, const XeraUuid& uuid) -> decltype(&specs.front()) {
  // The result points into the vector, so it is good only until the next spec of that kind is
  // added or erased.
  const auto found =
      std::find_if(specs.begin(), specs.end(), [&uuid](const auto& spec) { return spec.uuid == uuid; });
  return found != specs.end() ? &*found : nullptr;
}

template <typename Spec>
void EraseFrom(std::vector<Spec>& specs, const XeraUuid& uuid) {
  std::erase_if(specs, [&uuid](const Spec& spec) { return spec.uuid == uuid; });
}

// The list points into the caller's vector and copies nothing, so the vector has to outlive the
// write. An empty vector gives a null pointer with both counts 0.
XeraConfigUuidList ListOf(std::vector<XeraUuid>& uuids) {
  const auto count = static_cast<uint32_t>(uuids.size());
  return {uuids.empty() ? nullptr : uuids.data(), count, count};
}

// Copies CSN and SCSN out of the spec, so they have to be final by now. Fields not set here stay
// zero, their flags included.
XeraConfigurationPolicy DefaultPolicy(const ObjectSpec& object) {
  XeraConfigurationPolicy policy{};
  policy.hostFailuresToTolerate = 1;
  policy.hostFailuresToTolerateFlags = kXeraPolicyPresent;
  policy.CSN = object.CSN;
  policy.CSNFlags = kXeraPolicyPresent;
  policy.SCSN = object.SCSN;
  policy.SCSNFlags = kXeraPolicyPresent;
  return policy;
}

XeraConfigurationPolicyState DefaultPolicyState(const ObjectSpec& object) {
  XeraConfigurationPolicyState state{};
  state.state = kXeraObjectAccessible;
  state.statePresent = 1;
  state.CSN = object.CSN;
  state.CSNPresent = 1;
  state.SCSN = object.SCSN;
  state.SCSNPresent = 1;
  return state;
}

}  // namespace

DiskSpec DiskSpec::Capacity(const XeraUuid& node, uint64_t capacity, const XeraUuid& cacheDisk) {
  DiskSpec disk;
  disk.node = node;
  disk.entry.capacity = capacity;
  disk.entry.ssdUuid = cacheDisk;
  disk.entry.formatVersion = kFormatVersion;
  disk.entry.maxComponents = kMaxComponentsPerDisk;
  disk.entry.logicalCapacity = capacity;
  disk.entry.physDiskCapacity = capacity;
  return disk;
}

DiskSpec DiskSpec::Cache(const XeraUuid& node, uint64_t capacity, bool allFlash) {
  DiskSpec disk = Capacity(node, capacity);
  disk.entry.isSsd = 1;
  disk.entry.isAllFlash = allFlash ? 1 : 0;
  disk.entry.ssdCapacity = capacity;
  return disk;
}

Cluster::Cluster(SimTessr::ControlClient& control, const XeraUuid& self, uint64_t seed)
    : control_(control), self_(self), random_(seed) {}

Cluster::Cluster(SimTessr::TestDirectory& directory, uint64_t seed)
    : Cluster(directory.Control(), directory.Self(), seed) {}

XeraUuid Cluster::NewUuid() {
  XeraUuid uuid;
  // Two 64-bit draws fill the bytes, then the version and variant bits of a random (version 4)
  // UUID are forced: a byte 6 of 0xFF becomes 0x4F and a byte 8 of 0xFF becomes 0xBF. The ids come
  // from the seeded generator, so the order of calls decides which id goes where.
  const uint64_t words[2] = {random_(), random_()};
  std::memcpy(uuid.bytes, words, sizeof uuid.bytes);
  uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

// Nodes.

XeraUuid Cluster::AddNode(NodeSpec spec) {
  if (spec.uuid.IsNull()) {
    spec.uuid = NewUuid();
  }
  if (FindNode(spec.uuid) != nullptr) {
    throw std::invalid_argument("cluster: node " + spec.uuid.ToString() + " exists");
  }
  nodes_.push_back(std::move(spec));
  WriteNode(nodes_.back());
  return nodes_.back().uuid;
}

void Cluster::WriteNode(const NodeSpec& node) {
  PutRecord(node.uuid, NODE, node.uuid, &node.entry);
  TessrNodeFaultDomain faultDomain{};
  // A node without a fault domain is its own, under its own uuid. FillLeaves applies the same rule
  // to components, and the two have to agree.
  faultDomain.faultDomainId = node.faultDomain.IsNull() ? node.uuid : node.faultDomain;
  faultDomain.faultDomainName = node.faultDomainName.empty() ? nullptr : node.faultDomainName.c_str();
  PutRecord(node.uuid, NODE_FAULT_DOMAIN, node.uuid, &faultDomain);
  PutRecord(node.uuid, NODE_USAGE, node.uuid, &node.usage);
  TessrDecomStateEntry decom{};
  decom.decomState = node.decomState;
  PutRecord(node.uuid, NODE_DECOM_STATE, node.uuid, &decom);
  if (node.healthFlags) {
    WriteHealth(node.uuid, node.uuid, *node.healthFlags);
  }
}

void Cluster::SetNodeUsage(const XeraUuid& node, const TessrNodeUsage& usage) {
  NodeSpec& spec = Node(node);
  spec.usage = usage;
  PutRecord(spec.uuid, NODE_USAGE, spec.uuid, &spec.usage);
}

void Cluster::SetNodeDecomState(const XeraUuid& node, uint32_t decomState) {
  NodeSpec& spec = Node(node);
  spec.decomState = decomState;
  TessrDecomStateEntry decom{};
  decom.decomState = decomState;
  PutRecord(spec.uuid, NODE_DECOM_STATE, spec.uuid, &decom);
}

void Cluster::RemoveNode(const XeraUuid& node) {
  const NodeSpec& spec = Node(node);
  // Health is on the list though WriteNode may have skipped it. The node's disks are left alone,
  // so callers remove those themselves.
  for (const TESSREntryType type : {NODE, NODE_FAULT_DOMAIN, NODE_USAGE, NODE_DECOM_STATE, HEALTH_STATUS}) {
    Remove(spec.uuid, type, spec.uuid);
  }
  EraseFrom(nodes_, node);
}

// Disks.

XeraUuid Cluster::AddDisk(DiskSpec spec) {
  if (spec.uuid.IsNull()) {
    spec.uuid = NewUuid();
  }
  // Checked before anything is stored or written, so a refused disk leaves no trace. The node has
  // to be known because it owns the disk's entries.
  if (FindNode(spec.node) == nullptr) {
    throw std::invalid_argument("cluster: disk " + spec.uuid.ToString() + " has no node");
  }
  if (FindDisk(spec.uuid) != nullptr) {
    throw std::invalid_argument("cluster: disk " + spec.uuid.ToString() + " exists");
  }
  // A cache disk names itself as its ssdUuid. DiskSpec::Cache cannot fill this in, as the uuid may
  // be drawn only above, and the step has to stay after that draw.
  if (spec.entry.isSsd != 0 && spec.entry.ssdUuid.IsNull()) {
    spec.entry.ssdUuid = spec.uuid;
  }
  disks_.push_back(std::move(spec));
  WriteDisk(disks_.back());
  return disks_.back().uuid;
}

void Cluster::WriteDisk(const DiskSpec& disk) {
  // The record takes pointers to writable characters, so the names are copied into locals that
  // live until the writes are done. Only this local entry gets the pointers, not the stored spec.
  TessrDiskEntry entry = disk.entry;
  std::string volumeName = disk.volumeName;
  std::string devName = disk.devName;
  entry.volumeName = volumeName.empty() ? nullptr : volumeName.data();
  entry.devName = devName.empty() ? nullptr : devName.data();
  PutRecord(disk.node, DISK, disk.uuid, &entry);
  PutRecord(disk.node, DISK_USAGE, disk.uuid, &disk.usage);
  PutRecord(disk.node, DISK_STATUS, disk.uuid, &disk.status);
  WriteHealth(disk.node, disk.uuid, disk.healthFlags);
  // Presence decides, not the value: a decomState of 0 is written, an unset one is not.
  if (disk.decomState) {
    TessrDecomStateEntry decom{};
    decom.decomState = *disk.decomState;
    PutRecord(disk.node, DISK_DECOM_STATE, disk.uuid, &decom);
  }
  if (disk.incoming) {
    std::vector<XeraUuid> components = *disk.incoming;
    const TessrDiskIncoming incoming{ListOf(components)};
    PutRecord(disk.node, DISK_INCOMING, disk.uuid, &incoming);
  }
  if (disk.outgoingEntry) {
    const auto outgoing = std::make_unique<TessrDiskOutgoing>();
    PutRecord(disk.node, DISK_OUTGOING, disk.uuid, outgoing.get());
  }
}

void Cluster::SetDiskUsage(const XeraUuid& disk, const TessrDiskUsage& usage) {
  DiskSpec& spec = Disk(disk);
  spec.usage = usage;
  PutRecord(spec.node, DISK_USAGE, spec.uuid, &spec.usage);
}

void Cluster::SetDiskStatus(const XeraUuid& disk, const TessrDiskStatus& status) {
  DiskSpec& spec = Disk(disk);
  spec.status = status;
  PutRecord(spec.node, DISK_STATUS, spec.uuid, &spec.status);
}

void Cluster::RemoveDisk(const XeraUuid& disk) {
  const DiskSpec& spec = Disk(disk);
  // Covers the optional entries whether or not WriteDisk wrote them. Objects on this disk have to
  // go first: once the spec is erased, RemoveObject cannot find the disk and would look for the
  // component's entry under the object's owner.
  for (const TESSREntryType type :
       {DISK, DISK_USAGE, DISK_STATUS, HEALTH_STATUS, DISK_DECOM_STATE, DISK_INCOMING, DISK_OUTGOING}) {
    Remove(spec.node, type, spec.uuid);
  }
  EraseFrom(disks_, disk);
}

// Objects.

void Cluster::FillLeaves(Layout& layout) {
  if (layout.type == XeraZobNodeType::kRaidF && layout.uuid.IsNull()) {
    layout.uuid = NewUuid();
  }
  if (XeraConfig_IsLeafType(layout.type)) {
    if (layout.uuid.IsNull()) {
      layout.uuid = NewUuid();
    }
    if (const DiskSpec* disk = FindDisk(layout.disk); disk != nullptr) {
      const NodeSpec* node = FindNode(disk->node);
      if (layout.owner.IsNull()) {
        layout.owner = disk->node;
      }
      if (layout.faultDomain.IsNull() && node != nullptr) {
        layout.faultDomain = node->faultDomain.IsNull() ? node->uuid : node->faultDomain;
      }
    }
  }
  for (Layout& child : layout.children) {
    FillLeaves(child);
  }
}

XeraUuid Cluster::AddObject(ObjectSpec spec) {
  if (spec.uuid.IsNull()) {
    spec.uuid = NewUuid();
  }
  if (FindObject(spec.uuid) != nullptr) {
    throw std::invalid_argument("cluster: object " + spec.uuid.ToString() + " exists");
  }
  if (spec.owner.IsNull()) {
    spec.owner = self_;
  }
  // Filling in both policy and policyState here is what lets WriteObject dereference them without
  // a check.
  if (!spec.policy) {
    spec.policy = DefaultPolicy(spec);
  }
  if (!spec.policyState) {
    spec.policyState = DefaultPolicyState(spec);
  }
  FillLeaves(spec.layout);
  for (Layout& witness : spec.witnesses) {
    FillLeaves(witness);
  }
  objects_.push_back(std::move(spec));
  WriteObject(objects_.back());
  return objects_.back().uuid;
}

void Cluster::WriteObject(const ObjectSpec& object) {
  // The temporary tree lasts to the end of the full expression, so it is still there while PutTree
  // runs.
  PutTree(object.owner, object.uuid, BuildTree(object).get());
  if (object.policyEntry) {
    PutRecord(object.owner, POLICY, object.uuid, &*object.policy);
  }
  if (object.statusEntry) {
    PutRecord(object.owner, CONFIG_STATUS, object.uuid, &*object.policyState);
  }
  if (object.healthFlags) {
    WriteHealth(object.owner, object.uuid, *object.healthFlags);
  }
  if (!object.componentEntries) {
    return;
  }
  for (const Layout* leaf : Leaves(object)) {
    const DiskSpec* disk = FindDisk(leaf->disk);
    const TessrKRILObjectEntry component{leaf->disk, object.uuid, leaf->size, leaf->size, 0};
    // A component's entry belongs to the node of its disk, or to the object's owner when the disk
    // is unknown. SetLayout and RemoveObject work out the owner in the same way and have to stay
    // in step, or they would miss the entry.
    PutRecord(disk != nullptr ? disk->node : object.owner, KRIL_OBJECT, leaf->uuid, &component);
  }
}

void Cluster::SetLayout(const XeraUuid& object, Layout layout, uint64_t CSN, uint64_t SCSN) {
  ObjectSpec& spec = Object(object);
  // The old component entries go before the layout is replaced, as their uuids are found only in
  // the old tree. Leaves that keep their uuid are removed here and written again by WriteObject.
  for (const Layout* leaf : Leaves(spec)) {
    const DiskSpec* disk = FindDisk(leaf->disk);
    Remove(disk != nullptr ? disk->node : spec.owner, KRIL_OBJECT, leaf->uuid);
  }
  FillLeaves(layout);
  spec.layout = std::move(layout);
  spec.CSN = CSN;
  spec.SCSN = SCSN;
  if (spec.policyState) {
    spec.policyState->CSN = CSN;
    spec.policyState->SCSN = SCSN;
  }
  WriteObject(spec);
}

void Cluster::RemoveObject(const XeraUuid& object) {
  const ObjectSpec& spec = Object(object);
  for (const TESSREntryType type : {ZOB_OBJECT, POLICY, CONFIG_STATUS, HEALTH_STATUS}) {
    Remove(spec.owner, type, spec.uuid);
  }
  for (const Layout* leaf : Leaves(spec)) {
    const DiskSpec* disk = FindDisk(leaf->disk);
    Remove(disk != nullptr ? disk->node : spec.owner, KRIL_OBJECT, leaf->uuid);
  }
  EraseFrom(objects_, object);
}

XeraConfigTreePtr Cluster::Tree(const XeraUuid& object) const {
  const ObjectSpec* spec = FindObject(object);
  if (spec == nullptr) {
    throw std::invalid_argument("cluster: no object " + object.ToString());
  }
  return BuildTree(*spec);
}

// Health.

void Cluster::WriteHealth(const XeraUuid& owner, const XeraUuid& uuid, uint32_t healthFlags) {
  const TessrHealthStatusEntry health{healthFlags, 0, 0};
  PutRecord(owner, HEALTH_STATUS, uuid, &health);
}

void Cluster::SetHealth(const XeraUuid& uuid, uint32_t healthFlags) {
  // The kind of thing decides the owner: the node itself, the disk's node or the object's owner. A
  // uuid that is none of these ends in Object, which throws before anything is written.
  if (NodeSpec* node = FindIn(nodes_, uuid); node != nullptr) {
    node->healthFlags = healthFlags;
    WriteHealth(node->uuid, uuid, healthFlags);
  } else if (DiskSpec* disk = FindIn(disks_, uuid); disk != nullptr) {
    disk->healthFlags = healthFlags;
    WriteHealth(disk->node, uuid, healthFlags);
  } else {
    ObjectSpec& object = Object(uuid);
    object.healthFlags = healthFlags;
    WriteHealth(object.owner, uuid, healthFlags);
  }
}

// A regular cluster.

void Cluster::Populate(const Shape& shape) {
  std::vector<XeraUuid> domains;
  for (uint32_t i = 0; i < shape.faultDomains; ++i) {
    domains.push_back(NewUuid());
  }
  std::vector<XeraUuid> nodes;
  for (uint32_t n = 0; n < shape.nodes; ++n) {
    NodeSpec node;
    if (!domains.empty()) {
      // Nodes take the domains in turn: with 3 nodes and 2 domains, nodes 0 and 2 get fd-0 and
      // node 1 gets fd-1.
      node.faultDomain = domains[n % domains.size()];
      node.faultDomainName = "fd-" + std::to_string(n % domains.size());
    }
    nodes.push_back(AddNode(std::move(node)));
  }
  std::vector<std::vector<XeraUuid>> capacityDisks(nodes.size());
  uint32_t diskNumber = 0;
  for (size_t n = 0; n < nodes.size(); ++n) {
    XeraUuid group{};
    for (uint32_t d = 0; d < shape.cacheDisksPerNode; ++d) {
      DiskSpec disk = DiskSpec::Cache(nodes[n], shape.diskCapacity);
      disk.devName = "disk-" + std::to_string(diskNumber++);
      const XeraUuid cache = AddDisk(std::move(disk));
      // The node's first cache disk serves all its capacity disks; without cache disks the group
      // stays null.
      group = d == 0 ? cache : group;
    }
    for (uint32_t d = 0; d < shape.capacityDisksPerNode; ++d) {
      DiskSpec disk = DiskSpec::Capacity(nodes[n], shape.diskCapacity, group);
      disk.devName = "disk-" + std::to_string(diskNumber++);
      capacityDisks[n].push_back(AddDisk(std::move(disk)));
    }
  }
  if (shape.mirroredObjects == 0) {
    return;
  }
  // Keeps the remainders below from dividing by zero and a mirror from having both halves on one
  // node. The nodes and disks are already written when this throws.
  if (nodes.size() < 2 || shape.capacityDisksPerNode == 0) {
    throw std::invalid_argument("cluster: mirrors need two nodes with capacity disks");
  }
  for (uint32_t i = 0; i < shape.mirroredObjects; ++i) {
    // Neighbouring nodes form the pair, and the slot moves on after each full round. With 3 nodes
    // of 2 capacity disks, object 4 gets nodes 1 and 2 and slot (4 / 3) % 2 = 1, and object 6 is
    // back at nodes 0 and 1 with slot 0.
    const size_t first = i % nodes.size();
    const size_t second = (i + 1) % nodes.size();
    const size_t slot = (i / nodes.size()) % shape.capacityDisksPerNode;
    ObjectSpec object;
    object.layout = Raid1({Component(capacityDisks[first][slot], shape.objectSize),
                           Component(capacityDisks[second][slot], shape.objectSize)});
    AddObject(std::move(object));
  }
}

// Look-ups.

const NodeSpec* Cluster::FindNode(const XeraUuid& uuid) const { return FindIn(nodes_, uuid); }
const DiskSpec* Cluster::FindDisk(const XeraUuid& uuid) const { return FindIn(disks_, uuid); }
const ObjectSpec* Cluster::FindObject(const XeraUuid& uuid) const { return FindIn(objects_, uuid); }

NodeSpec& Cluster::Node(const XeraUuid& uuid) {
  if (NodeSpec* spec = FindIn(nodes_, uuid); spec != nullptr) {
    return *spec;
  }
  throw std::invalid_argument("cluster: no node " + uuid.ToString());
}
DiskSpec& Cluster::Disk(const XeraUuid& uuid) {
  if (DiskSpec* spec = FindIn(disks_, uuid); spec != nullptr) {
    return *spec;
  }
  throw std::invalid_argument("cluster: no disk " + uuid.ToString());
}
ObjectSpec& Cluster::Object(const XeraUuid& uuid) {
  if (ObjectSpec* spec = FindIn(objects_, uuid); spec != nullptr) {
    return *spec;
  }
  throw std::invalid_argument("cluster: no object " + uuid.ToString());
}

}  // namespace SimCluster
