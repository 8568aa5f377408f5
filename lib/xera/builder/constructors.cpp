// Nodes, components and policies from a memory pool, and freeing the trees made of them.

#include "builder/builder.h"
#include "xera_config_tree.h"

namespace {

// The node's address is handed back as that of the whole allocation, so `node` has to stay at the
// start of XeraZobEvalNode.
NUK_ReturnStatus ReturnNodeToPool(XeraZobConfigNode* node, uint32_t /*depth*/, void* pool) {
  static_cast<MemPool*>(pool)->Free(node);
  return NUK_OK;
}

}  // namespace

XeraZobConfigNode* XeraConfig_AllocNode(MemPool* pool, XeraZobNodeType type) {
  // The full XeraZobEvalNode is allocated although callers get only the inner node; code that
  // later asks for the eval node around it depends on that.
  auto* evalNode = static_cast<XeraZobEvalNode*>(pool->AllocateZeroed(sizeof(XeraZobEvalNode)));
  if (evalNode == nullptr) {
    return nullptr;
  }
  XeraConfig_InitNode(&evalNode->node, type);
  // XeraConfig_InitNode sees only the inner node, so the link around it is set up here.
  evalNode->builderLink.Init();
  if (type == XeraZobNodeType::kWitness) {
    evalNode->node.component.policy.isWitness = 1;
  }
  return &evalNode->node;
}

XeraZobConfigNode* XeraConfig_NewComponentNode(MemPool* pool, const XeraUuid& uuid, const XeraUuid& diskUuid,
                                               const XeraComponentPolicy* attributes) {
  XeraZobConfigNode* node = XeraConfig_AllocNode(pool, XeraZobNodeType::kComponent);
  if (node == nullptr) {
    return nullptr;
  }
  node->uuid = uuid;
  node->component.diskUuid = diskUuid;
  if (attributes != nullptr) {
    // This replaces the policy as a whole, including whatever the initialisation had put there.
    node->component.policy = *attributes;
  }
  return node;
}

XeraZobConfigNode* XeraConfig_NewNodeWithFlags(MemPool* pool, XeraZobNodeType type, uint32_t flags) {
  XeraZobConfigNode* node = XeraConfig_AllocNode(pool, type);
  if (node == nullptr) {
    return nullptr;
  }
  if (type == XeraZobNodeType::kConfiguration || type == XeraZobNodeType::kConfigurationAlias) {
    // The bits are added to those already set, so flags from the initialisation survive.
    node->configuration.flags |= flags;
  } else if (XeraConfig_IsLeafType(type)) {
    node->component.policy.flags |= flags;
  }
  return node;
}

XeraConfigurationPolicy* XeraConfig_AllocPolicy(MemPool* pool) {
  return static_cast<XeraConfigurationPolicy*>(pool->AllocateZeroed(sizeof(XeraConfigurationPolicy)));
}

void XeraConfig_FreeTree(MemPool* pool, XeraZobConfigNode* root) {
  // The pool passed to the walk below arrives as the last argument of ReturnNodeToPool.
  const XeraZobAllocOps ops{.freeNode = ReturnNodeToPool, .exprAllocator = &exprDefaultAlloc};
  XeraZobWalkState state;
  XERAZOB_DeallocConfiguration(&state, root, &ops, pool);
}
