/*
 * Builds the two inputs of an evaluation: a database of hosts and disks, and a configuration tree
 * parsed from a short text. Cluster draws uuids from one counter and remembers hosts and capacity
 * disks in the order added, so a caller fills it first and then passes the disk uuids to
 * ParseTree, where a leaf's number is an index into them. The parser is a recursive descent over
 * one shared position: ChildrenOf reads a list, Node decides between leaf and group, and a group
 * reads its own list through ChildrenOf again. Setup calls go through Check, which turns a failure
 * status into an exception.
 */
#include "eval_fixture.h"

#include <cctype>
#include <stdexcept>
#include <string>

#include "testing/support.h"
#include "xera_pxdb_store.h"

namespace EvalTesting {

namespace {

constexpr uint32_t kComponentStateUnknown = 3;

void Check(NUK_ReturnStatus status, const char* what) {
  if (status != NUK_OK) {
    throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
  }
}

XeraZobConfigNode* NewNode(XeraZobNodeType type, XeraZobConfigNode* parent) {
  XeraZobConfigNode* node = nullptr;
  Check(XeraConfig_AllocEvalNode(type, nullptr, &node), "node allocation");
  XeraConfig_InitNode(node, type);
  // Linking at once makes the node reachable from the root, so a later parse error leaves it
  // inside the tree that ParseTree's pointer holds.
  if (parent != nullptr) {
    XeraConfig_LinkChild(parent, node);
  }
  return node;
}

class Parser {
 public:
  Parser(std::string_view text, const DiskNames& disks) : text_(text), disks_(disks) {}

  // A `close` of '\0' marks the top level, whose list runs to the end of the text. A nested list
  // that reaches the end without its ')' fails in Expect, and a stray ')' at the top level is
  // taken for a node name and refused by InteriorType.
  void ChildrenOf(XeraZobConfigNode* parent, char close) {
    for (SkipBlanks(); !AtEnd() && Peek() != close; SkipBlanks()) {
      Node(parent);
    }
    if (close != '\0') {
      Expect(close);
    }
  }

 private:
  void Node(XeraZobConfigNode* parent) {
    const std::string_view name = text_.substr(position_, 2);
    // The digit tells a component from a concatenation: "C0" is a leaf on disk 0, while "CC("
    // falls through to the interior types.
    if (name[0] == 'C' && name.size() > 1 && std::isdigit(static_cast<unsigned char>(name[1]))) {
      position_++;
      Leaf(XeraZobNodeType::kComponent, parent);
    } else if (name[0] == 'W') {
      position_++;
      Leaf(XeraZobNodeType::kWitness, parent);
    } else {
      position_ += 2;
      XeraZobConfigNode* node = NewNode(InteriorType(name), parent);
      // The comma operator steps over the 's' before the digits are read: "R1s2(" gives scope 2
      // and leaves the position at '('.
      const uint32_t scope = Peek() == 's' ? (position_++, Number()) : 0;
      if (node->type == XeraZobNodeType::kRaid1) {
        node->raid1.scope = scope;
      } else if (node->type != XeraZobNodeType::kRaidF && node->type != XeraZobNodeType::kConcatenation) {
        node->stripe.scope = scope;
        node->stripe.stripeBlockSize = kMiB;
      }
      Expect('(');
      ChildrenOf(node, ')');
    }
  }

  static XeraZobNodeType InteriorType(std::string_view name) {
    if (name == "R1")
      return XeraZobNodeType::kRaid1;
    if (name == "R0")
      return XeraZobNodeType::kRaid0;
    if (name == "R5")
      return XeraZobNodeType::kRaid5;
    if (name == "R6")
      return XeraZobNodeType::kRaid6;
    if (name == "RF")
      return XeraZobNodeType::kRaidF;
    if (name == "CC")
      return XeraZobNodeType::kConcatenation;
    throw std::runtime_error("unknown node " + std::string(name));
  }

  void Leaf(XeraZobNodeType type, XeraZobConfigNode* parent) {
    const uint32_t disk = Number();
    XeraZobConfigNode* node = NewNode(type, parent);
    // Leaves are numbered in text order, whatever disk they name: "R1(C0 C1) W2" gives 500, 501
    // and 502, and two leaves on one disk still differ.
    node->uuid = Testing::Uuid(500 + leaves_++);
    node->component.diskUuid = disks_.at(disk);
    XeraComponentPolicy& attributes = node->component.policy;
    attributes.componentState = kXeraComponentActive;
    attributes.addressSpace = type == XeraZobNodeType::kComponent ? kGiB : 0;
    attributes.faultDomainId = FaultDomain(100 + disk);
    // Suffixes combine. A later state letter replaces an earlier one, while t, F, v and g set
    // fields of their own, so "C0at" is both absent and transient.
    for (; !AtEnd() && std::isalpha(static_cast<unsigned char>(Peek())); position_++) {
      switch (Peek()) {
        case 'a':
          attributes.componentState = kXeraComponentAbsent;
          break;
        case 'f':
          attributes.componentState = kXeraComponentFailed;
          break;
        case 'n':
          attributes.componentState = kXeraComponentNew;
          break;
        case 'r':
          attributes.componentState = kXeraComponentResyncing;
          break;
        case 'x':
          attributes.componentState = kComponentStateUnknown;
          break;
        case 't':
          attributes.transient = 1;
          break;
        case 'F':
          attributes.isFastCCPEnabled = 1;
          break;
        case 'v':
          // Number stops after the last digit, and the loop then advances once more, hence the
          // step back. In "C0v2a" the 'v' is at 2, Number ends at 4, and 3 plus the loop's step
          // lands on the 'a'.
          position_++;
          attributes.nVotes = Number();
          position_--;
          break;
        case 'g':
          position_++;
          attributes.addressSpace = Number() * kGiB;
          position_--;
          break;
        default:
          throw std::runtime_error("unknown leaf suffix");
      }
    }
    // Must follow the loop, since g may have changed the address space: "C0g2" gets an upper bound
    // of 2 GiB, a plain witness 0.
    attributes.capacity = {0, attributes.addressSpace};
  }

  uint32_t Number() {
    const size_t start = position_;
    while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) {
      position_++;
    }
    if (start == position_) {
      throw std::runtime_error("number expected in " + std::string(text_));
    }
    return static_cast<uint32_t>(std::stoul(std::string(text_.substr(start, position_ - start))));
  }

  void SkipBlanks() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == ',')) {
      position_++;
    }
  }
  void Expect(char c) {
    if (AtEnd() || Peek() != c) {
      throw std::runtime_error(std::string("expected ") + c + " in " + std::string(text_));
    }
    position_++;
  }
  bool AtEnd() const { return position_ >= text_.size(); }
  char Peek() const { return text_[position_]; }

  std::string_view text_;
  const DiskNames& disks_;
  size_t position_ = 0;
  uint32_t leaves_ = 0;
};

}  // namespace

Cluster::Cluster() { Check(Pxdb_Create(&db_, 0, nullptr, nullptr, nullptr, nullptr), "Pxdb_Create"); }

Cluster::~Cluster() { Pxdb_Destroy(db_); }

PxdbObject* Cluster::NewObject(PxdbObjectType type, const XeraUuid& uuid, const XeraUuid& owner) {
  PxdbObject* object = nullptr;
  Check(Pxdb_AllocPxdbObject(type, &object), "Pxdb_AllocPxdbObject");
  object->header.uuid = uuid;
  object->header.owner = owner;
  return object;
}

XeraUuid Cluster::AddHost(uint32_t faultDomain) {
  const XeraUuid uuid = Testing::Uuid(nextUuid_++);
  PxdbObject* node = NewObject(PxdbObjectNode, uuid, {});
  if (faultDomain != 0) {
    node->info.node.faultDomain.faultDomainId = FaultDomain(faultDomain);
  }
  Check(Pxdb_AddEntry(db_, node), "Pxdb_AddEntry");
  hosts_.push_back(uuid);
  return uuid;
}

// Only the capacity disk enters `disks_`, so Disk(i) skips cache disks although they use up uuids
// too: after a first host 1000, the cache is 1001 and the disk 1002. Without a cache, `allFlash`
// has no effect and the disk's `ssdUuid` is all zero.
XeraUuid Cluster::AddDisk(const XeraUuid& host, bool allFlash, bool withCache) {
  XeraUuid cache{};
  if (withCache) {
    cache = Testing::Uuid(nextUuid_++);
    PxdbObject* cacheDisk = NewObject(PxdbObjectDisk, cache, host);
    cacheDisk->info.disk->entry.isAllFlash = allFlash ? 1 : 0;
    Check(Pxdb_AddEntry(db_, cacheDisk), "Pxdb_AddEntry");
  }
  const XeraUuid uuid = Testing::Uuid(nextUuid_++);
  PxdbObject* disk = NewObject(PxdbObjectDisk, uuid, host);
  disk->info.disk->entry.ssdUuid = cache;
  Check(Pxdb_AddEntry(db_, disk), "Pxdb_AddEntry");
  disks_.push_back(uuid);
  return uuid;
}

// Short lists are filled up with defaults, and the highest host index sets the number of hosts.
// Four disks with `hostOf` {0, 0} become {0, 0, 2, 3}, so four hosts are made and host 1 has no
// disk.
void Cluster::AddLayout(uint32_t disks, std::vector<uint32_t> hostOf, std::vector<uint32_t> domainOf) {
  for (uint32_t i = static_cast<uint32_t>(hostOf.size()); i < disks; i++) {
    hostOf.push_back(i);
  }
  uint32_t hosts = 0;
  for (uint32_t host : hostOf) {
    hosts = std::max(hosts, host + 1);
  }
  for (uint32_t i = static_cast<uint32_t>(domainOf.size()); i < hosts; i++) {
    domainOf.push_back(i + 1);
  }
  // Host indexes are relative to this call, so a second layout can be added to a filled cluster.
  const size_t firstHost = hosts_.size();
  for (uint32_t i = 0; i < hosts; i++) {
    AddHost(domainOf[i]);
  }
  for (uint32_t i = 0; i < disks; i++) {
    AddDisk(hosts_[firstHost + hostOf[i]]);
  }
}

// Replaces all the health flags rather than adding to them. The object must already be in the
// store, or the lookup throws.
void Cluster::SetHealth(const XeraUuid& object, uint32_t healthFlags) {
  PxdbObject* copy = nullptr;
  Check(Pxdb_RetrieveEntry(db_, &object, &copy), "Pxdb_RetrieveEntry");
  copy->health.healthFlags = healthFlags;
  Check(Pxdb_UpdateEntry(db_, copy), "Pxdb_UpdateEntry");
}

void Cluster::AddComponentObject(const XeraUuid& component, uint64_t physCapacityUsed) {
  PxdbObject* object = NewObject(PxdbObjectComponent, component, {});
  object->info.component.physCapacityUsed = physCapacityUsed;
  Check(Pxdb_AddEntry(db_, object), "Pxdb_AddEntry");
}

void Cluster::AddObject(PxdbObjectType type, const XeraUuid& uuid, const XeraUuid& owner) {
  Check(Pxdb_AddEntry(db_, NewObject(type, uuid, owner)), "Pxdb_AddEntry");
}

DiskNames NumberedDisks(size_t count) {
  DiskNames disks;
  for (size_t i = 0; i < count; i++) {
    // These stay apart from the leaf uuids, which start at 500, for up to 300 disks.
    disks.push_back(Testing::Uuid(200 + i));
  }
  return disks;
}

XeraConfigTreePtr ParseTree(std::string_view text, const DiskNames& disks) {
  XeraConfigTreePtr root(NewNode(XeraZobNodeType::kConfiguration, nullptr));
  root->uuid = Testing::Uuid(1);
  root->configuration.CSN = 5;
  root->configuration.SCSN = 6;
  Parser(text, disks).ChildrenOf(root.get(), '\0');
  return root;
}

std::vector<XeraZobConfigNode*> Nodes(XeraZobConfigNode* root) {
  std::vector<XeraZobConfigNode*> nodes;
  XeraZobWalkState state;
  // The lambda captures nothing, so it can serve as a plain callback, and the vector reaches it
  // through the untyped last argument. The result points into the tree and must not outlive it.
  XERAZOB_TraverseConfiguration(
      &state, root, XeraZobWalkOrder::kDepthFirst,
      [](XeraZobConfigNode* node, uint32_t, void* list) {
        static_cast<std::vector<XeraZobConfigNode*>*>(list)->push_back(node);
        return NUK_OK;
      },
      nullptr, &nodes);
  return nodes;
}

MemPool* HeapPool() {
  // Initialised once, on first use, and then shared by every caller.
  static MemPool pool = [] {
    MemPool heap{};
    MemPool_InitOnStdHeap(&heap);
    return heap;
  }();
  return &pool;
}

}  // namespace EvalTesting
