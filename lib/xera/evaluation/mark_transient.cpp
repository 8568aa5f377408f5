// Marking a subtree transient: its components no longer count as lasting copies.

#include "xera_config_tree.h"

namespace {

NUK_ReturnStatus MarkNode(XeraZobConfigNode* node, uint32_t /*depth*/, void* /*argument*/) {
  if (node->type == XeraZobNodeType::kComponent) {
    node->component.policy.transient = 1;
  }
  XeraConfig_EvalNode(node)->allTransient = 1;
  return NUK_OK;
}

}  // namespace

void XeraConfig_MarkSubtreeTransient(XeraZobConfigNode* node) {
  XeraZobWalkState state;
  // The subtree is no deeper than the tree it hangs in, so the walk cannot refuse it.
  (void)XERAZOB_TraverseConfiguration(&state, node, XeraZobWalkOrder::kDepthFirst, MarkNode, nullptr,
                                      nullptr);
}
