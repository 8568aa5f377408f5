// The parts of writing and reading a node's list that differ between node types.

#include <cstring>

#include "exprconv/hooks.h"
#include "node_types.h"
#include "pendra/log.h"
#include "xera_expr_builder.h"

namespace {

// The disk UUID and the component's own follow a leaf's attribute list.
NUK_ReturnStatus ReadUuid(XeraExprTokenizer* tokenizer, const XeraExprToken& token, XeraUuid* uuid) {
  // The type is checked before the value is touched, because the copy below takes a fixed number
  // of bytes from whatever address the token holds. The token itself is not moved on; that is left
  // to the caller.
  if (!token.IsValue(XeraExprValueType::kUuid)) {
    XeraExprConv_LogError(tokenizer, TokenValue, "Unexpected value type.");
    return NUK_BAD_PARAM;
  }
  std::memcpy(uuid->bytes, token.value.address, sizeof uuid->bytes);
  return NUK_OK;
}

}  // namespace

// A full buffer comes back as NUK_OK, so the writers below carry on with the rest of the list, and
// the lack of room can't be told from this status. `line` defaults to the line of the call, which
// the log then shows.
NUK_ReturnStatus XeraZob_CheckAdd(NUK_ReturnStatus status, const char* step, int line) {
  if (!XeraExprBuilder_Failed(status)) {
    return NUK_OK;
  }
  Log("umsh/msh: Error adding expression at %s %d: %d\n", step, line, static_cast<int>(status));
  return status;
}

// The list is still open on return, so that a leaf's UUIDs or a node's children can follow the
// attributes; closing it falls to the caller.
NUK_ReturnStatus XeraZob_MshGenericNode(XeraExprBuilder* builder, const XeraZobNodeTypeInfo& row,
                                        const XeraZobConfigNode* node) {
  constexpr const char* kStep = "MshGenericNode";
  NUK_ReturnStatus status = XeraZob_CheckAdd(XeraExprBuilder_OpenList(builder), kStep);
  if (status == NUK_OK) {
    status = XeraZob_CheckAdd(XeraExprBuilder_AddString(builder, row.name, std::strlen(row.name)), kStep);
  }
  if (status == NUK_OK) {
    status = XeraZob_CheckAdd(ExprMsh_MshAttributeList(row.attributes, builder, row.Attributes(node)), kStep);
  }
  return status;
}

// The two UUIDs go out as bare values with no names, so only their order tells them apart: the
// component's own first, then the disk's, as XeraZob_UmshComponentNode reads them.
NUK_ReturnStatus XeraZob_MshComponentNode(XeraExprBuilder* builder, const XeraZobNodeTypeInfo& row,
                                          const XeraZobConfigNode* node) {
  constexpr const char* kStep = "MshComponentNode";
  NUK_ReturnStatus status = XeraZob_MshGenericNode(builder, row, node);
  if (status == NUK_OK) {
    status = XeraZob_CheckAdd(XeraExprBuilder_AddUUID(builder, &node->uuid), kStep);
  }
  if (status == NUK_OK) {
    status = XeraZob_CheckAdd(XeraExprBuilder_AddUUID(builder, &node->component.diskUuid), kStep);
  }
  return status;
}

NUK_ReturnStatus XeraZob_UmshGenericNode(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                         XeraExprToken* token, const XeraZobNodeTypeInfo& row,
                                         XeraZobConfigNode* node, uint32_t /*childCount*/) {
  return ExprMsh_UmshAttributeList(allocator, row.attributes, tokenizer, token, row.Attributes(node));
}

// A weight list holds at most one weight a mirror, and reading it needs that number beforehand.
NUK_ReturnStatus XeraZob_UmshRaid1Node(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                       XeraExprToken* token, const XeraZobNodeTypeInfo& row,
                                       XeraZobConfigNode* node, uint32_t childCount) {
  // Both lists take the same limit: with three children announced, both counts are 3 when the
  // attributes are read.
  node->raid1.readWeightList.count = childCount;
  node->raid1.pointFixTargets.count = childCount;
  return XeraZob_UmshGenericNode(allocator, tokenizer, token, row, node, childCount);
}

NUK_ReturnStatus XeraZob_UmshComponentNode(const XeraExprAllocator* allocator, XeraExprTokenizer* tokenizer,
                                           XeraExprToken* token, const XeraZobNodeTypeInfo& row,
                                           XeraZobConfigNode* node, uint32_t childCount) {
  // The attribute reader leaves `token` on the first token after its list, here the component's
  // UUID. If a later step fails, the attributes already read stay in the node for the caller to
  // free.
  NUK_ReturnStatus status = XeraZob_UmshGenericNode(allocator, tokenizer, token, row, node, childCount);
  if (status == NUK_OK) {
    status = ReadUuid(tokenizer, *token, &node->uuid);
  }
  if (status == NUK_OK) {
    status = XeraExprTokenizer_GetNextToken(tokenizer, token);
  }
  if (status == NUK_OK) {
    status = ReadUuid(tokenizer, *token, &node->component.diskUuid);
  }
  // Steps past the disk's UUID, so that `token` ends on what follows the node's own values, as it
  // does after a generic read.
  if (status == NUK_OK) {
    status = XeraExprTokenizer_GetNextToken(tokenizer, token);
  }
  return status;
}
