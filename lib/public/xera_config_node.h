#pragma once

// The nodes of an object's configuration tree: a Configuration at the root, the data layout in the
// interior, components and witnesses at the leaves.

#include <cstddef>
#include <cstdint>

#include "base/uuid.h"
#include "xera_expr_fields.h"
#include "xera_list.h"

enum class XeraZobNodeType : uint8_t {
  kConfiguration = 2,
  kRaid1 = 4,
  kRaid0 = 5,
  kConcatenation = 6,
  kComponent = 7,
  kWitness = 9,
  kRaid5 = 12,
  kRaid6 = 13,
  kRaidF = 14,
  kConfigurationAlias = 15,  // Written like kConfiguration, and read back as one.
};

struct XeraConfigurationAttributes {
  uint64_t CSN;
  uint64_t SCSN;
  uint64_t addressSpace;
  uint32_t disableReadCache;
  uint32_t nonComplianceAcceptable;
  int64_t scrubStartTime;
  uint32_t objectDeleted;
  uint32_t objectVersion;
  uint32_t checksumPolicy;
  uint32_t highestDiskVersion;
  uint64_t muxGroup;
  uint32_t flags;
  XeraUuid groupUuid;
  uint64_t ESN;
  uint32_t raidFact;
};

struct XeraRaid1Attributes {
  Raid1ReadWeights readWeightList;
  Raid1ReadWeights pointFixTargets;
  uint32_t scope;
};

struct XeraStripeAttributes {
  uint64_t stripeBlockSize;
  uint32_t scope;
};

struct XeraRaidFAttributes {
  uint64_t flexCompState;
  uint64_t flexCompStateTS;
  uint64_t staleLsn;
  uint64_t staleCsn;
};

// The attributes of a component or witness, each followed by its present flag.
struct XeraComponentPolicy {
  uint32Range readOPS;
  uint8_t readOPSPresent;
  uint32Range writeOPS;
  uint8_t writeOPSPresent;
  uint64_t permissibleReadLatency;
  uint8_t permissibleReadLatencyPresent;
  uint64_t permissibleWriteLatency;
  uint8_t permissibleWriteLatencyPresent;
  uint64_t readCacheReservation;
  uint8_t readCacheReservationPresent;
  uint32_t readCacheHitRate;
  uint8_t readCacheHitRatePresent;
  uint64Range readThroughput;
  uint8_t readThroughputPresent;
  uint64Range writeThroughput;
  uint8_t writeThroughputPresent;
  uint64Range capacity;
  uint8_t capacityPresent;
  uint64_t addressSpace;
  uint8_t addressSpacePresent;
  uint32_t delayedReservation;
  uint8_t delayedReservationPresent;
  uint64_t componentState;
  uint8_t componentStatePresent;
  uint64_t componentStateTS;
  uint8_t componentStateTSPresent;
  uint64_t staleLsn;
  uint8_t staleLsnPresent;
  uint64_t staleCsn;
  uint8_t staleCsnPresent;
  uint64_t bytesToSync;
  uint8_t bytesToSyncPresent;
  uint32_t recoveryETA;
  uint8_t recoveryETAPresent;
  nuk_Bool transient;
  uint8_t transientPresent;
  nuk_Bool isWitness;
  uint8_t isWitnessPresent;
  XeraUuid ownerId;
  uint8_t ownerIdPresent;
  XeraUuid faultDomainId;
  uint8_t faultDomainIdPresent;
  uint32_t membershipState;
  uint8_t membershipStatePresent;
  uint32_t flags;
  uint8_t flagsPresent;
  uint32_t nVotes;
  uint8_t nVotesPresent;
  uint64_t lastScrubbedOffset;
  uint8_t lastScrubbedOffsetPresent;
  uint32_t fullyProvisioned;
  uint8_t fullyProvisionedPresent;
  nuk_Bool isFastCCPEnabled;
  uint8_t isFastCCPEnabledPresent;
  XeraUuid subFaultDomainId;
  uint8_t subFaultDomainIdPresent;
  uint32_t objClass;
  uint8_t objClassPresent;
  uint64_t rLsn;
  uint8_t rLsnPresent;
};

struct XeraComponentAttributes {
  XeraUuid diskUuid;
  XeraComponentPolicy policy;
};

struct XeraZobConfigNode {
  XeraUuid uuid;  // Of the object, the component or witness, or the RAID_F; else zero.
  XeraZobConfigNode* parent;
  XeraListLinks children;
  XeraListLinks siblings;
  uint32_t objClass;         // Configuration only.
  uint32_t objCapabilities;  // Configuration only.
  XeraZobNodeType type;
  union {
    uint8_t attributeArea[488];  // Fixes the node's size, on which other modules' allocators rely.
    XeraConfigurationAttributes configuration;
    XeraRaid1Attributes raid1;
    XeraStripeAttributes stripe;  // RAID_0, RAID_5 and RAID_6.
    XeraRaidFAttributes raidF;
    XeraComponentAttributes component;  // Component and Witness.
  };
};

// A node with room for the evaluator's and the builder's notes. Every tree that is evaluated or
// marked transient consists of these.
struct XeraZobEvalNode {
  XeraZobConfigNode node;
  uint8_t allTransient;  // Every component of the subtree is transient.
  uint64_t evalSize;     // The subtree's logical size at the last evaluation.
  XeraListLinks builderLink;
  uint64_t proportionalReservation;
};
static_assert(sizeof(XeraZobEvalNode) == 600);

// `node` must have been allocated as a XeraZobEvalNode.
inline XeraZobEvalNode* XeraConfig_EvalNode(XeraZobConfigNode* node) {
  return reinterpret_cast<XeraZobEvalNode*>(node);
}
inline const XeraZobEvalNode* XeraConfig_EvalNode(const XeraZobConfigNode* node) {
  return reinterpret_cast<const XeraZobEvalNode*>(node);
}

constexpr bool XeraConfig_IsLeafType(XeraZobNodeType type) {
  return type == XeraZobNodeType::kComponent || type == XeraZobNodeType::kWitness;
}

// Gives a zeroed node its type, no parent and no children.
inline void XeraConfig_InitNode(XeraZobConfigNode* node, XeraZobNodeType type) {
  node->type = type;
  node->parent = nullptr;
  node->children.Init();
  node->siblings.Init();
}

// Links `child` in as the last child, without regard to the parent's per-child attributes.
inline void XeraConfig_LinkChild(XeraZobConfigNode* parent, XeraZobConfigNode* child) {
  child->parent = parent;
  child->siblings.InsertBefore(&parent->children);
}

// The child that `link` belongs to; null when it is the head of the parent's list.
inline XeraZobConfigNode* XeraConfig_ChildOfLink(const XeraZobConfigNode* parent, XeraListLinks* link) {
  if (link == &parent->children) {
    return nullptr;
  }
  return reinterpret_cast<XeraZobConfigNode*>(reinterpret_cast<char*>(link) -
                                              offsetof(XeraZobConfigNode, siblings));
}

// Null when there is none.
inline XeraZobConfigNode* XeraConfig_FirstChild(const XeraZobConfigNode* node) {
  return XeraConfig_ChildOfLink(node, node->children.next);
}
inline XeraZobConfigNode* XeraConfig_NextSibling(const XeraZobConfigNode* node) {
  return node->parent != nullptr ? XeraConfig_ChildOfLink(node->parent, node->siblings.next) : nullptr;
}

// A node's children for a range-based for loop. The loop may detach or free the current child.
class XeraConfigChildren {
 public:
  class Iterator {
   public:
    explicit Iterator(XeraZobConfigNode* child)
        : child_(child), next_(child != nullptr ? XeraConfig_NextSibling(child) : nullptr) {}
    XeraZobConfigNode* operator*() const { return child_; }
    Iterator& operator++() { return *this = Iterator(next_); }
    bool operator==(const Iterator& other) const { return child_ == other.child_; }

   private:
    XeraZobConfigNode* child_;
    XeraZobConfigNode* next_;
  };

  explicit XeraConfigChildren(const XeraZobConfigNode* parent) : parent_(parent) {}
  Iterator begin() const { return Iterator(XeraConfig_FirstChild(parent_)); }
  static Iterator end() { return Iterator(nullptr); }

 private:
  const XeraZobConfigNode* parent_;
};
