// Writing a tree: a walk whose enter step opens each node's list and writes it up to its children,
// and whose leave step closes it.

#include "node_types.h"
#include "pendra/log.h"
#include "xera_config_tree.h"

namespace {

NUK_ReturnStatus WriteNode(XeraZobConfigNode* node, uint32_t /*depth*/, void* arg) {
  const XeraZobNodeTypeInfo* row = XeraZob_NodeTypeInfo(static_cast<uint32_t>(node->type));
  if (row == nullptr) {
    return NUK_BAD_PARAM;
  }
  return row->marshal(static_cast<XeraExprBuilder*>(arg), *row, node);
}

NUK_ReturnStatus CloseNode(XeraZobConfigNode* /*node*/, uint32_t /*depth*/, void* arg) {
  return XeraZob_CheckAdd(XeraExprBuilder_CloseList(static_cast<XeraExprBuilder*>(arg)), "MshOnNodeLeave");
}

}  // namespace

NUK_ReturnStatus XERAZOB_MshConfiguration(XeraZobWalkState* state, const XeraZobConfigNode* root,
                                          XeraExprBuilder* builder) {
  // The walk hands out mutable nodes; writing changes no more than an all-zero weight list's count.
  return XERAZOB_TraverseConfiguration(state, const_cast<XeraZobConfigNode*>(root),
                                       XeraZobWalkOrder::kDepthFirst, WriteNode, CloseNode, builder);
}

NUK_ReturnStatus XERAZOB_MshSingleConfiguration(const XeraZobConfigNode* root, uint32_t* length,
                                                void* buffer) {
  const bool sizeQuery = *length == 0;
  XeraExprBuilder builder;
  XeraExprBuilder_Init(&builder, buffer, *length);
  XeraZobWalkState state;
  if (NUK_ReturnStatus status = XERAZOB_MshConfiguration(&state, root, &builder); status != NUK_OK) {
    Log("umsh/msh: Cannot marshal single configuration: %s.\n", NUK_ReturnStatusToString(status));
    return status;
  }
  NUK_ReturnStatus status = XeraExprBuilder_Finalize(&builder, length);
  if (status != NUK_OK && !(status == NUK_BUF_TOO_SMALL && sizeQuery)) {
    Log("umsh/msh: Cannot finalize marshalling single configuration: %s.\n",
        NUK_ReturnStatusToString(status));
  }
  return status;
}
