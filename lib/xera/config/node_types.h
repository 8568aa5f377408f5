#pragma once

// The node types that a configuration tree may hold: each one's name in the expression form, its
// attributes and how its list is written and read. Internal to the tree code.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "status/return_status.h"
#include "xera_config_tree.h"

struct XeraZobNodeTypeInfo;

// Writes the node's list up to its children: name, attributes and, for a leaf, its two UUIDs.
using XeraZobMshNodeFn = NUK_ReturnStatus (*)(XeraExprBuilder* builder, const XeraZobNodeTypeInfo& row,
                                              const XeraZobConfigNode* node);
// Reads the node's list after its name, up to its children or its end. `token` is the attribute
// list's TokenListBegin going in. `childCount` is the number of children that the list announces.
using XeraZobUmshNodeFn = NUK_ReturnStatus (*)(const XeraExprAllocator* allocator,
                                               XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                               const XeraZobNodeTypeInfo& row, XeraZobConfigNode* node,
                                               uint32_t childCount);

struct XeraZobNodeTypeInfo {
  const char* name;  // Null for a number that is no node type.
  XeraZobNodeType type;
  XeraZobUmshNodeFn unmarshal;
  XeraZobMshNodeFn marshal;
  size_t attributeOffset;  // Where in the node the descriptor's offsets count from.
  const ExprMshFieldDesc* attributes;

  void* Attributes(XeraZobConfigNode* node) const { return reinterpret_cast<char*>(node) + attributeOffset; }
  const void* Attributes(const XeraZobConfigNode* node) const {
    return reinterpret_cast<const char*>(node) + attributeOffset;
  }
  bool IsLeaf() const { return XeraConfig_IsLeafType(type); }
};

// Marks a node whose parsed notification was never given, so that freeing it gives no freed one.
inline constexpr uint8_t kXeraZobUnparsedMark = 0x80;

// The row of a type number, or null when it has none.
const XeraZobNodeTypeInfo* XeraZob_NodeTypeInfo(uint32_t type);

// The first row, in type order, with exactly this name; null when there is none.
const XeraZobNodeTypeInfo* XeraZob_FindNodeType(std::string_view name);

// The per-type parts of writing and reading, in node_codec.cpp.
NUK_ReturnStatus XeraZob_MshGenericNode(XeraExprBuilder* builder, const XeraZobNodeTypeInfo& row,
                                        const XeraZobConfigNode* node);
NUK_ReturnStatus XeraZob_MshComponentNode(XeraExprBuilder* builder, const XeraZobNodeTypeInfo& row,
                                          const XeraZobConfigNode* node);
NUK_ReturnStatus XeraZob_UmshGenericNode(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                         XeraExprToken* token, const XeraZobNodeTypeInfo& row,
                                         XeraZobConfigNode* node, uint32_t childCount);
NUK_ReturnStatus XeraZob_UmshRaid1Node(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                       XeraExprToken* token, const XeraZobNodeTypeInfo& row,
                                       XeraZobConfigNode* node, uint32_t childCount);
NUK_ReturnStatus XeraZob_UmshComponentNode(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                           XeraExprToken* token, const XeraZobNodeTypeInfo& row,
                                           XeraZobConfigNode* node, uint32_t childCount);

// Logs a builder failure of a writing step and returns it; a mere lack of room is no failure and gives 0.
NUK_ReturnStatus XeraZob_CheckAdd(NUK_ReturnStatus status, const char* step, int line = __builtin_LINE());

// The allocator for the memory that attributes own.
inline const XeraExprAllocator* XeraZob_ExprAllocator(const XeraZobAllocOps* ops) {
  return ops != nullptr && ops->exprAllocator != nullptr ? ops->exprAllocator : &exprDefaultAlloc;
}
