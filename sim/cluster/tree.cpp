// An object's configuration tree from its layout.

#include <algorithm>
#include <cstdlib>
#include <new>
#include <numeric>

#include "simcluster/cluster.h"

namespace SimCluster {

namespace {

// The logical size that a layout gives its object.
uint64_t LogicalSize(const Layout& layout) {
  // A witness holds no data and counts as 0.
  if (XeraConfig_IsLeafType(layout.type)) {
    return layout.type == XeraZobNodeType::kComponent ? layout.size : 0;
  }
  std::vector<uint64_t> sizes;
  for (const Layout& child : layout.children) {
    sizes.push_back(LogicalSize(child));
  }
  // Must come before min_element and max_element, whose result may not be dereferenced for an
  // empty range.
  if (sizes.empty()) {
    return 0;
  }
  const uint64_t sum = std::accumulate(sizes.begin(), sizes.end(), uint64_t{0});
  const uint64_t smallest = *std::min_element(sizes.begin(), sizes.end());
  const uint64_t count = sizes.size();
  switch (layout.type) {
    case XeraZobNodeType::kRaid0:
    case XeraZobNodeType::kConcatenation:
      return sum;
    case XeraZobNodeType::kRaid5:
      // One child's worth goes to parity, and the smallest child limits the rest: sizes 10, 10 and
      // 12 give 10 * 2 = 20.
      return count > 1 ? smallest * (count - 1) : 0;
    case XeraZobNodeType::kRaid6:
      // Two children's worth goes to parity. Without the check a single child would make the
      // unsigned count - 2 wrap to a huge number.
      return count > 2 ? smallest * (count - 2) : 0;
    default:  // Mirrors and RAID_F: every child holds the whole.
      // The largest rather than the smallest, so a witness among a mirror's children, with its
      // size of 0, does not bring the result down to 0.
      return *std::max_element(sizes.begin(), sizes.end());
  }
}

class TreeBuilder {
 public:
  explicit TreeBuilder(const XeraZobAllocOps& ops) : ops_(ops) {}

  // Takes the node from allocNode when the ops have one and from zeroed calloc memory otherwise;
  // either failure becomes bad_alloc. Both kinds then go through XeraConfig_InitNode before
  // anything is linked or filled in.
  XeraZobConfigNode* NewNode(XeraZobNodeType type, XeraZobConfigNode* parent) {
    XeraZobConfigNode* node = nullptr;
    if (ops_.allocNode != nullptr) {
      if (ops_.allocNode(type, nullptr, &node) != NUK_OK) {
        throw std::bad_alloc();
      }
    } else if ((node = static_cast<XeraZobConfigNode*>(std::calloc(1, sizeof(XeraZobConfigNode)))) ==
               nullptr) {
      throw std::bad_alloc();
    }
    XeraConfig_InitNode(node, type);
    // Linking at once makes the node part of the tree, so it is not left unowned if a later
    // allocation throws. A null parent marks the root.
    if (parent != nullptr) {
      XeraConfig_LinkChild(parent, node);
    }
    return node;
  }

  // Creates the node, fills the fields its type uses, then recurses into the children in layout
  // order. Leaves return early, so children given to a leaf never reach the tree.
  void Add(const Layout& layout, XeraZobConfigNode* parent) {
    XeraZobConfigNode* node = NewNode(layout.type, parent);
    switch (layout.type) {
      case XeraZobNodeType::kComponent:
      case XeraZobNodeType::kWitness:
        SetLeaf(layout, node);
        return;
      case XeraZobNodeType::kRaid1:
        node->raid1.scope = layout.scope;
        break;
      case XeraZobNodeType::kRaid0:
      case XeraZobNodeType::kRaid5:
      case XeraZobNodeType::kRaid6:
        node->stripe.stripeBlockSize = layout.stripeBlockSize;
        node->stripe.scope = layout.scope;
        break;
      case XeraZobNodeType::kRaidF:
        node->uuid = layout.uuid;
        break;
      default:
        break;
    }
    for (const Layout& child : layout.children) {
      Add(child, node);
    }
  }

 private:
  // Sets a Present flag beside each policy value, so zeros such as a membershipState of 0 are
  // stated rather than left out. The read cache reservation is the exception: 0 there means
  // absent. Zero UUIDs are written as they are; nothing is looked up here.
  static void SetLeaf(const Layout& layout, XeraZobConfigNode* node) {
    node->uuid = layout.uuid;
    XeraComponentAttributes& leaf = node->component;
    leaf.diskUuid = layout.disk;
    XeraComponentPolicy& policy = leaf.policy;
    const uint64_t size = layout.size;
    policy.addressSpace = size;
    policy.addressSpacePresent = 1;
    policy.capacity = {size, size};
    policy.capacityPresent = 1;
    policy.readCacheReservation = layout.readCacheReservation;
    policy.readCacheReservationPresent = layout.readCacheReservation != 0 ? 1 : 0;
    policy.componentState = layout.componentState;
    policy.componentStatePresent = 1;
    policy.componentStateTS = layout.componentStateTS;
    policy.componentStateTSPresent = 1;
    policy.nVotes = layout.votes;
    policy.nVotesPresent = 1;
    policy.membershipState = layout.membershipState;
    policy.membershipStatePresent = 1;
    policy.transient = layout.transient ? 1 : 0;
    policy.transientPresent = 1;
    policy.isWitness = layout.type == XeraZobNodeType::kWitness ? 1 : 0;
    policy.isWitnessPresent = 1;
    policy.faultDomainId = layout.faultDomain;
    policy.faultDomainIdPresent = 1;
    policy.ownerId = layout.owner;
    policy.ownerIdPresent = 1;
  }

  const XeraZobAllocOps& ops_;
};

}  // namespace

XeraConfigTreePtr BuildTree(const ObjectSpec& object, const XeraZobAllocOps& ops) {
  TreeBuilder builder(ops);
  // The root is owned from the start, so an exception while adding children releases the partial
  // tree through the deleter.
  XeraConfigTreePtr root(builder.NewNode(XeraZobNodeType::kConfiguration, nullptr),
                         XeraConfigTreeDeleter{&ops, nullptr});
  root->uuid = object.uuid;
  XeraConfigurationAttributes& attributes = root->configuration;
  attributes.CSN = object.CSN;
  attributes.SCSN = object.SCSN;
  // Counts the layout alone; the witnesses beside it are left out.
  attributes.addressSpace = LogicalSize(object.layout);
  attributes.objectVersion = 1;
  attributes.checksumPolicy = object.checksumPolicy;
  root->objClass = object.objClass;
  // The layout goes in before the witnesses, the same order in which Leaves lists them.
  builder.Add(object.layout, root.get());
  for (const Layout& witness : object.witnesses) {
    builder.Add(witness, root.get());
  }
  return root;
}

// The pointers refer into the object's layout and witnesses, so they hold only while that spec
// stays in place and unchanged.
std::vector<const Layout*> Leaves(const ObjectSpec& object) {
  std::vector<const Layout*> leaves = Leaves(object.layout);
  for (const Layout& witness : object.witnesses) {
    const std::vector<const Layout*> more = Leaves(witness);
    leaves.insert(leaves.end(), more.begin(), more.end());
  }
  return leaves;
}

}  // namespace SimCluster
