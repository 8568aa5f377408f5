#pragma once

// Trees and expressions for the tree tests.

#include <cstdint>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/counting_allocator.h"
#include "xera_config_tree.h"

namespace ConfigTesting {

// A node as the default allocation makes it, linked in as the parent's last child when there is one.
XeraZobConfigNode* NewNode(XeraZobNodeType type, XeraZobConfigNode* parent = nullptr);

// Weights from exprDefaultAlloc, one a mirror.
void SetWeights(Raid1ReadWeights* list, std::initializer_list<uint32_t> weights);

// A Configuration over a RAID_1 of two Components, with attributes of every field type set.
XeraConfigTreePtr MirrorTree();

// A tree of every node type and random attributes, at most `levels` deep; attributes left at their
// default, and not flagged present, read back the same way.
XeraConfigTreePtr RandomTree(std::mt19937_64& random, uint32_t levels);

// Empty when the trees hold the same nodes and attributes, else the first difference.
std::string TreeDifference(const XeraZobConfigNode* expected, const XeraZobConfigNode* actual);

// The tree's expression, written into a buffer of the size that a size query gives.
std::vector<uint8_t> WriteTree(const XeraZobConfigNode* root);

// A hand-made expression of unsigned values, strings, UUIDs and lists.
struct Expr {
  enum class Kind { kUint32, kUint64, kString, kUuid, kList };
  Kind kind = Kind::kList;
  uint64_t number = 0;
  std::string text;
  XeraUuid uuid{};
  std::vector<Expr> items;
};
Expr U32(uint32_t value);
Expr U64(uint64_t value);
Expr Str(std::string text);
Expr Id(const XeraUuid& uuid);
Expr List(std::initializer_list<Expr> items = {});

std::vector<uint8_t> Encode(const Expr& expression);

// The list of a Component with no attributes.
Expr ComponentExpr(uint64_t number);

// Allocation operations that check the notifications' pairing and can fail the nth allocation of a
// node or of attribute memory, or the nth parsed notification.
class CountingOps {
 public:
  CountingOps();

  const XeraZobAllocOps* Ops() const { return &ops_; }
  void* Arg() { return this; }

  // 0 fails none.
  void FailNodeAllocation(uint32_t n) { failNodeAt_ = n; }
  void FailAttributeAllocation(uint32_t n) { attributes_.FailAt(n); }
  // With NUK_ABORTED; the node then does not count as parsed.
  void FailParsedNotification(uint32_t n) { failParsedAt_ = n; }

  uint32_t NodeAllocations() const { return nodeAllocations_; }
  uint64_t AttributeAllocations() const { return attributes_.Calls(); }
  size_t LiveNodes() const { return liveNodes_.size(); }
  size_t LiveAttributeBlocks() const { return attributes_.Live(); }
  size_t ParsedNodes() const { return parsed_.size(); }
  uint32_t ParsedCalls() const { return parsedCalls_; }
  uint32_t FreedCalls() const { return freedCalls_; }
  // Freed notifications for nodes that were not reported parsed, or frees of unknown nodes.
  uint32_t Mismatches() const { return mismatches_; }

 private:
  static NUK_ReturnStatus AllocNode(XeraZobNodeType type, void* arg, XeraZobConfigNode** node);
  static NUK_ReturnStatus NodeParsed(XeraZobConfigNode* node, uint32_t depth, void* arg);
  static void NodeFreed(XeraZobConfigNode* node, uint32_t depth, void* arg);
  static NUK_ReturnStatus FreeNode(XeraZobConfigNode* node, uint32_t depth, void* arg);

  Testing::CountingAllocator attributes_;
  XeraZobAllocOps ops_;
  uint32_t failNodeAt_ = 0;
  uint32_t failParsedAt_ = 0;
  uint32_t nodeAllocations_ = 0;
  uint32_t parsedCalls_ = 0;
  uint32_t freedCalls_ = 0;
  uint32_t mismatches_ = 0;
  std::set<const void*> liveNodes_;
  std::set<const void*> parsed_;
};

}  // namespace ConfigTesting
