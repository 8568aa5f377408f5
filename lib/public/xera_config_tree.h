#pragma once

// Walks, writes, reads, copies and frees configuration trees. Nothing here locks: a tree belongs to
// one thread at a time.
//
// As an expression, a node is the list [type name, attribute list, children...]; a leaf has its own
// UUID and its disk's in place of children.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/export.h"
#include "status/return_status.h"
#include "xera_config_node.h"
#include "xera_expr_marshal.h"

struct XeraConfigurationPolicy;

inline constexpr uint32_t kXeraZobMaxDepth = 40;
// The largest scratch buffer through which a tree or a policy is copied.
inline constexpr uint32_t kXeraZobScratchSize = 2 * 1024 * 1024;

// A non-zero result ends the walk at once, without leaving the nodes that are still open.
using XeraZobVisitFn = NUK_ReturnStatus (*)(XeraZobConfigNode* node, uint32_t depth, void* arg);

// How a tree's nodes come and go. Every member may be null.
struct XeraZobAllocOps {
  // Gives a zeroed block that starts with a node. By default a bare node from the heap.
  NUK_ReturnStatus (*allocNode)(XeraZobNodeType type, void* arg, XeraZobConfigNode** node) = nullptr;
  // The node and its subtree have been read. A failure fails the read, and the node then counts as
  // never parsed.
  XeraZobVisitFn nodeParsed = nullptr;
  // Once before a node is freed, unless a failed read abandoned it before it counted as parsed.
  void (*nodeFreed)(XeraZobConfigNode* node, uint32_t depth, void* arg) = nullptr;
  // By default free(). The result is ignored.
  XeraZobVisitFn freeNode = nullptr;
  // For the memory that attributes own (weight lists), when reading and when freeing. By default
  // exprDefaultAlloc.
  const XeraExprAllocator* exprAllocator = nullptr;
};

inline NUK_ReturnStatus XeraConfig_AllocEvalNode(XeraZobNodeType /*type*/, void* /*arg*/,
                                                 XeraZobConfigNode** node) {
  *node = static_cast<XeraZobConfigNode*>(std::calloc(1, sizeof(XeraZobEvalNode)));
  return *node != nullptr ? NUK_OK : NUK_NO_MEMORY;
}

// Trees of XeraZobEvalNode on the standard heap.
inline constexpr XeraZobAllocOps kXeraZobEvalNodeOps{.allocNode = XeraConfig_AllocEvalNode};

// Holds one walk at a time and needs no initialisation; a walk inside a callback takes another.
struct XeraZobWalkState {
  struct Level {
    XeraZobConfigNode* node;
    XeraZobConfigNode* nextChild;
    uint32_t childrenToRead;  // Children that the tree reader has yet to create.
  };

  int32_t depth;
  Level levels[kXeraZobMaxDepth];
};

enum class XeraZobWalkOrder : uint32_t {
  kDepthFirst = 0,
  kBreadthFirst = 1,  // Not implemented: panics.
};

extern "C" {

// Calls `enter` before a node's children and `leave` after them; either may be null. `leave` may
// detach or free its node. NUK_BAD_PARAM for an unknown order or a tree that is too deep.
XERA_EXPORT NUK_ReturnStatus XERAZOB_TraverseConfiguration(XeraZobWalkState* state, XeraZobConfigNode* root,
                                                           XeraZobWalkOrder order, XeraZobVisitFn enter,
                                                           XeraZobVisitFn leave, void* arg);

// Appends the tree to an open builder. One that has merely run out of room counts as success.
XERA_EXPORT NUK_ReturnStatus XERAZOB_MshConfiguration(XeraZobWalkState* state, const XeraZobConfigNode* root,
                                                      XeraExprBuilder* builder);

// `length` is the buffer's size going in, and coming out the bytes used or, with
// NUK_BUF_TOO_SMALL, needed.
XERA_EXPORT NUK_ReturnStatus XERAZOB_MshSingleConfiguration(const XeraZobConfigNode* root, uint32_t* length,
                                                            void* buffer);

// `token` is the tree's TokenListBegin going in and the token after the tree coming out. The caller
// frees the tree with the same `ops` and `arg`; after a failure `*root` is null and nothing is left
// allocated. Here and below, null `ops` means the defaults.
XERA_EXPORT NUK_ReturnStatus XERAZOB_UmshConfiguration(XeraZobWalkState* state, const XeraZobAllocOps* ops,
                                                       void* arg, XeraExprTokenizer* tokenizer,
                                                       XeraExprToken* token, XeraZobConfigNode** root);

// The same for a tree that must fill the buffer.
XERA_EXPORT NUK_ReturnStatus XERAZOB_UmshSingleConfiguration(const XeraZobAllocOps* ops, void* arg,
                                                             const void* buffer, uint32_t length,
                                                             XeraZobConfigNode** root);

// Frees `root`, which may be null, and all below it, however deep: each node after its children, in
// the order of a walk. A subtree is unlinked from its parent. `state` is not used.
XERA_EXPORT void XERAZOB_DeallocConfiguration(XeraZobWalkState* state, XeraZobConfigNode* root,
                                              const XeraZobAllocOps* ops, void* arg);

}  // extern "C"

struct XeraConfigTreeDeleter {
  const XeraZobAllocOps* ops = nullptr;
  void* arg = nullptr;

  void operator()(XeraZobConfigNode* root) const {
    XeraZobWalkState state;
    XERAZOB_DeallocConfiguration(&state, root, ops, arg);
  }
};

// Owns a tree. The default deleter suits default nodes and kXeraZobEvalNodeOps alike.
using XeraConfigTreePtr = std::unique_ptr<XeraZobConfigNode, XeraConfigTreeDeleter>;

// Internal to the health library.

// A deep copy by way of `scratch`, which holds kXeraZobScratchSize bytes; NUK_BUF_TOO_SMALL when
// the tree's expression is larger. A null source gives a null copy.
NUK_ReturnStatus XERAZOB_CloneConfiguration(XeraZobWalkState* state, XeraZobConfigNode** copy,
                                            const XeraZobConfigNode* source, const XeraZobAllocOps* ops,
                                            void* scratch, void* arg);

// Overwrites `destination` with a deep copy whose texts and lists come from `allocator`, by way of a
// scratch buffer of the measured size, at most kXeraZobScratchSize, from it. The copy's flag words hold only
// the present bit, which is set for every attribute that was written: one whose value is not the default or
// whose flag byte is set. After a failure nothing is left allocated; the destination is zeroed unless writing
// the source failed (NUK_BAD_PARAM for a range whose low end exceeds its high end, NUK_BUF_TOO_SMALL).
NUK_ReturnStatus XeraConfig_ClonePolicy(XeraConfigurationPolicy* destination,
                                        const XeraConfigurationPolicy* source,
                                        const XeraExprAllocator* allocator);

uint32_t XeraConfig_CountChildren(const XeraListLinks* children);

// Sets `transient` on every component and `allTransient` on every node of a tree of XeraZobEvalNode.
void XeraConfig_MarkSubtreeTransient(XeraZobConfigNode* node);

// The bytes that a component of `size` bytes takes on disk beyond that size.
uint64_t XeraConfig_GetComponentOverhead(uint64_t size);

// "RAID_1" and the like; null for a number that is no node type.
const char* XeraConfig_NodeTypeName(XeraZobNodeType type);

// What the components of a tree occupy, added up from the leaves: the rules for one leaf and for one
// interior node, which the space walks of the placement code apply.

// A component's figures count in units of this size, and each carries one unit of its own.
inline constexpr uint64_t kXeraComponentUnit = 4 * 1024 * 1024;

// How a child's figures join its parent's.
enum class XeraConfigSpaceFold : uint8_t {
  kNone,     // The parent cannot have children.
  kLargest,  // Copies of the same data: mirrors, parity members, the root's children.
  kSum,      // Parts of the data: stripes, concatenations, RAID_F sets.
};

constexpr XeraConfigSpaceFold XeraConfig_SpaceFoldOf(XeraZobNodeType parent) {
  switch (parent) {
    case XeraZobNodeType::kConfiguration:
    case XeraZobNodeType::kConfigurationAlias:
    case XeraZobNodeType::kRaid1:
    case XeraZobNodeType::kRaid5:
    case XeraZobNodeType::kRaid6:
      return XeraConfigSpaceFold::kLargest;
    case XeraZobNodeType::kRaid0:
    case XeraZobNodeType::kConcatenation:
    case XeraZobNodeType::kRaidF:
      return XeraConfigSpaceFold::kSum;
    default:
      return XeraConfigSpaceFold::kNone;
  }
}

// A sum that stops at the largest figure rather than wrap.
constexpr uint64_t XeraConfig_FoldSpace(XeraConfigSpaceFold fold, uint64_t parent, uint64_t child) {
  if (fold == XeraConfigSpaceFold::kLargest) {
    return parent > child ? parent : child;
  }
  const uint64_t sum = parent + child;
  return sum < parent ? UINT64_MAX : sum;
}

// The parity members of a RAID_5 or RAID_6; 0 for any other type.
constexpr uint32_t XeraConfig_ParityCount(XeraZobNodeType type) {
  return type == XeraZobNodeType::kRaid5 ? 1 : type == XeraZobNodeType::kRaid6 ? 2 : 0;
}

// What a component uses, less the reserved space beyond its unit that it has not written: a component that
// has written less than its reservation but uses more than it (and its unit) counts what it wrote plus the
// excess.
constexpr uint64_t XeraConfig_AdjustedUsed(uint64_t used, uint64_t physicalUsed, uint64_t reserved) {
  if (physicalUsed < reserved && used > reserved && used - reserved > kXeraComponentUnit) {
    return physicalUsed + (used - kXeraComponentUnit - reserved);
  }
  return used;
}

// What a component has written, without its own unit.
constexpr uint64_t XeraConfig_PhysicalBytes(uint64_t physicalUsed) {
  return physicalUsed > kXeraComponentUnit ? physicalUsed - kXeraComponentUnit : 0;
}

// The data that a parity group of `members`, each holding `largest` bytes, holds: whole stripes of
// `blockSize` blocks, and a last stripe whose blocks are shared out among data and parity. The count of
// data members is kept to eight bits, as the group's layout records it. False, with `logical` untouched,
// for a group of no block size.
constexpr bool XeraConfig_ParityLogicalSize(uint64_t largest, uint32_t members, uint32_t parity,
                                            uint32_t blockSize, uint64_t* logical) {
  using Wide = unsigned __int128;
  if (blockSize == 0) {
    return false;
  }
  const auto data = static_cast<uint8_t>(members - parity);
  const Wide total = Wide{members} * largest;
  const Wide stripe = (Wide{data} + parity) * blockSize;
  const Wide stripes = total / stripe;
  const Wide rest = total % stripe;
  const Wide lastStripe =
      rest < Wide{parity + 1} * blockSize ? rest / (parity + 1) : rest - Wide{parity} * blockSize;
  const Wide result = Wide{data} * blockSize * stripes + lastStripe;
  *logical = result > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(result);
  return true;
}
