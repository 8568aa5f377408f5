// Freeing a tree, from the leaves up. Rather than walk, it follows the children lists down and the
// parent links back up, so that it needs no levels of its own: a tree deeper than a walk can go is
// still given back whole.

#include <cstdlib>

#include "node_types.h"
#include "xera_config_tree.h"

namespace {

void FreeNode(XeraZobConfigNode* node, uint32_t depth, const XeraZobAllocOps& ops, void* arg) {
  const auto rawType = static_cast<uint8_t>(node->type);
  node->type = static_cast<XeraZobNodeType>(rawType & ~kXeraZobUnparsedMark);
  if ((rawType & kXeraZobUnparsedMark) == 0 && ops.nodeFreed != nullptr) {
    ops.nodeFreed(node, depth, arg);
  }
  if (const XeraZobNodeTypeInfo* row = XeraZob_NodeTypeInfo(static_cast<uint32_t>(node->type));
      row != nullptr) {
    ExprMsh_DeallocStructure(XeraZob_ExprAllocator(&ops), row->attributes, row->Attributes(node));
  }
  if (node->parent != nullptr) {
    node->siblings.Unlink();
  }
  if (ops.freeNode != nullptr) {
    ops.freeNode(node, depth, arg);
  } else {
    std::free(node);
  }
}

}  // namespace

void XERAZOB_DeallocConfiguration(XeraZobWalkState* /*state*/, XeraZobConfigNode* root,
                                  const XeraZobAllocOps* ops, void* arg) {
  constexpr XeraZobAllocOps kDefaults{};
  const XeraZobAllocOps& allocOps = ops != nullptr ? *ops : kDefaults;
  XeraZobConfigNode* node = root;
  uint32_t depth = 0;
  while (node != nullptr) {
    if (XeraZobConfigNode* child = XeraConfig_FirstChild(node); child != nullptr) {
      node = child;
      depth++;
      continue;
    }
    // Every child is gone. Freeing the node unlinks it, so its parent's first child is now the next
    // one; the root's own parent, if it has one, is not ours to go up to.
    XeraZobConfigNode* parent = depth > 0 ? node->parent : nullptr;
    FreeNode(node, depth, allocOps, arg);
    node = parent;
    depth = depth > 0 ? depth - 1 : 0;
  }
}
