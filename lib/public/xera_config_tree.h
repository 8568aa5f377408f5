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

// Frees `root`, which may be null, and all below it. A subtree is unlinked from its parent.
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
