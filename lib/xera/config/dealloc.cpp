// Freeing a tree: a walk that frees each node once its children are gone.

#include <cstdlib>

#include "node_types.h"
#include "xera_config_tree.h"

namespace {

struct FreeContext {
  const XeraZobAllocOps* ops;
  void* arg;
};

NUK_ReturnStatus FreeNode(XeraZobConfigNode* node, uint32_t depth, void* context) {
  const auto& [ops, arg] = *static_cast<const FreeContext*>(context);
  const auto rawType = static_cast<uint8_t>(node->type);
  node->type = static_cast<XeraZobNodeType>(rawType & ~kXeraZobUnparsedMark);
  if ((rawType & kXeraZobUnparsedMark) == 0 && ops->nodeFreed != nullptr) {
    ops->nodeFreed(node, depth, arg);
  }
  if (const XeraZobNodeTypeInfo* row = XeraZob_NodeTypeInfo(static_cast<uint32_t>(node->type));
      row != nullptr) {
    ExprMsh_DeallocStructure(XeraZob_ExprAllocator(ops), row->attributes, row->Attributes(node));
  }
  if (node->parent != nullptr) {
    node->siblings.Unlink();
  }
  if (ops->freeNode != nullptr) {
    ops->freeNode(node, depth, arg);
  } else {
    std::free(node);
  }
  return NUK_OK;
}

}  // namespace

void XERAZOB_DeallocConfiguration(XeraZobWalkState* state, XeraZobConfigNode* root,
                                  const XeraZobAllocOps* ops, void* arg) {
  constexpr XeraZobAllocOps kDefaults{};
  FreeContext context{ops != nullptr ? ops : &kDefaults, arg};
  XERAZOB_TraverseConfiguration(state, root, XeraZobWalkOrder::kDepthFirst, nullptr, FreeNode, &context);
}
