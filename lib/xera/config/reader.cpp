// Reading a tree: a walk whose enter step creates each node from its tokens and whose leave step
// finishes it. The walk descends into children that do not exist yet: each level carries the number
// of children that its node's list still holds.

#include <cstdlib>

#include "exprconv/hooks.h"
#include "node_types.h"
#include "pendra/log.h"
#include "xera_config_tree.h"

namespace {

struct ReadContext {
  XeraZobWalkState* state;
  const XeraZobAllocOps* ops;
  void* arg;
  XeraExprTokenizer* tokenizer;
  XeraExprToken* token;
  uint32_t rootChildren;  // The walk's start clears the root's count, and its first step restores it.
};

NUK_ReturnStatus Refuse(const ReadContext& context, XeraExprTokenType expected, const char* message) {
  XeraExprConv_LogError(context.tokenizer, expected, message);
  return NUK_BAD_PARAM;
}

NUK_ReturnStatus NextToken(const ReadContext& context) {
  return XeraExprTokenizer_GetNextToken(context.tokenizer, context.token);
}

NUK_ReturnStatus AllocateNode(const ReadContext& context, XeraZobNodeType type, XeraZobConfigNode** node) {
  if (context.ops->allocNode != nullptr) {
    return context.ops->allocNode(type, context.arg, node);
  }
  *node = static_cast<XeraZobConfigNode*>(std::calloc(1, sizeof(XeraZobConfigNode)));
  return *node != nullptr ? NUK_OK : NUK_NO_MEMORY;
}

// After the name, an interior node's list holds its attribute list and at least one child.
NUK_ReturnStatus CountChildren(const ReadContext& context, uint32_t* children) {
  uint32_t remaining = 0;
  if (NUK_ReturnStatus status = XeraExprTokenizer_RemainingOperands(context.tokenizer, &remaining);
      status != NUK_OK) {
    return status;
  }
  if (remaining < 2) {
    return Refuse(context, TokenUnknown, "Interior node has no children.");
  }
  *children = remaining - 1;
  return NUK_OK;
}

// Reads the name of the node whose list begins at the current token and finds its type.
NUK_ReturnStatus ReadNodeType(const ReadContext& context, const XeraZobNodeTypeInfo** row) {
  if (context.token->type != TokenListBegin) {
    return Refuse(context, TokenListBegin, "Unexpected token type.");
  }
  if (NUK_ReturnStatus status = NextToken(context); status != NUK_OK) {
    return status;
  }
  if (!context.token->IsValue(XeraExprValueType::kString)) {
    return Refuse(context, TokenValue, "Unexpected value type.");
  }
  *row = XeraZob_FindNodeType(context.token->String());
  return *row != nullptr ? NUK_OK : Refuse(context, TokenUnknown, "Unknown node name.");
}

// Creates the node at `depth` as the last child of the node above it, and reads its list up to its
// children. The node is in the tree, and on the walk's path, as soon as it exists.
NUK_ReturnStatus ReadNode(const ReadContext& context, uint32_t depth) {
  XeraZobWalkState::Level& level = context.state->levels[depth];
  level = {};
  const XeraZobNodeTypeInfo* row = nullptr;
  uint32_t children = 0;
  NUK_ReturnStatus status = ReadNodeType(context, &row);
  if (status == NUK_OK && !row->IsLeaf()) {
    status = CountChildren(context, &children);
  }
  XeraZobConfigNode* node = nullptr;
  if (status == NUK_OK) {
    status = AllocateNode(context, row->type, &node);
  }
  if (status != NUK_OK) {
    return status;
  }
  XeraConfig_InitNode(node, row->type);
  if (depth > 0) {
    XeraConfig_LinkChild(context.state->levels[depth - 1].node, node);
  }
  level = {node, nullptr, children};

  status = NextToken(context);
  if (status == NUK_OK && context.token->type != TokenListBegin) {
    status = Refuse(context, TokenListBegin, "Unexpected token type.");
  }
  if (status == NUK_OK) {
    status = row->unmarshal(XeraZob_ExprAllocator(context.ops), context.tokenizer, context.token, *row, node,
                            children);
  }
  return status;
}

NUK_ReturnStatus EnterNode(XeraZobConfigNode* /*node*/, uint32_t depth, void* arg) {
  auto& context = *static_cast<ReadContext*>(arg);
  if (depth == 0) {
    context.state->levels[0].childrenToRead = context.rootChildren;
    return NUK_OK;
  }
  return ReadNode(context, depth);
}

// A weight list shorter than the mirrors was filled up; one that was absent holds nothing.
void SettleWeights(Raid1ReadWeights* weights) {
  if (weights->weights == nullptr) {
    weights->count = 0;
  }
}

NUK_ReturnStatus LeaveNode(XeraZobConfigNode* node, uint32_t depth, void* arg) {
  const auto& context = *static_cast<const ReadContext*>(arg);
  if (context.token->type != TokenListEnd) {
    return Refuse(context, TokenListEnd, "Unexpected token type.");
  }
  if (NUK_ReturnStatus status = NextToken(context); status != NUK_OK) {
    return status;
  }
  if (node->type == XeraZobNodeType::kRaid1) {
    SettleWeights(&node->raid1.readWeightList);
    SettleWeights(&node->raid1.pointFixTargets);
  }
  return context.ops->nodeParsed != nullptr ? context.ops->nodeParsed(node, depth, context.arg) : NUK_OK;
}

// Frees what a failed read built. The nodes on the walk's path were never reported parsed, so they
// must not be reported freed either.
void Abandon(XeraZobWalkState* state, XeraZobConfigNode* root, const XeraZobAllocOps* ops, void* arg) {
  for (int32_t depth = 0; depth <= state->depth; depth++) {
    if (XeraZobConfigNode* node = state->levels[depth].node; node != nullptr) {
      node->type = static_cast<XeraZobNodeType>(static_cast<uint8_t>(node->type) | kXeraZobUnparsedMark);
    }
  }
  XERAZOB_DeallocConfiguration(state, root, ops, arg);
}

}  // namespace

NUK_ReturnStatus XERAZOB_UmshConfiguration(XeraZobWalkState* state, const XeraZobAllocOps* ops, void* arg,
                                           XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                           XeraZobConfigNode** root) {
  constexpr XeraZobAllocOps kDefaults{};
  ReadContext context{state, ops != nullptr ? ops : &kDefaults, arg, tokenizer, token, 0};
  *root = nullptr;
  state->depth = 0;
  NUK_ReturnStatus status = ReadNode(context, 0);
  XeraZobConfigNode* tree = state->levels[0].node;
  if (status == NUK_OK) {
    context.rootChildren = state->levels[0].childrenToRead;
    status = XERAZOB_TraverseConfiguration(state, tree, XeraZobWalkOrder::kDepthFirst, EnterNode, LeaveNode,
                                           &context);
  }
  if (status != NUK_OK) {
    Abandon(state, tree, context.ops, arg);
    return status;
  }
  *root = tree;
  return NUK_OK;
}

NUK_ReturnStatus XERAZOB_UmshSingleConfiguration(const XeraZobAllocOps* ops, void* arg, const void* buffer,
                                                 uint32_t length, XeraZobConfigNode** root) {
  *root = nullptr;
  XeraExprTokenizer tokenizer;
  XeraExprTokenizer_Init(buffer, length, &tokenizer);
  XeraExprToken token;
  if (NUK_ReturnStatus status = XeraExprTokenizer_GetNextToken(&tokenizer, &token); status != NUK_OK) {
    Log("umsh/msh: Cannot retrieve first token when unmarshalling Configuration.\n");
    return status;
  }
  XeraZobWalkState state;
  XeraZobConfigNode* tree = nullptr;
  if (NUK_ReturnStatus status = XERAZOB_UmshConfiguration(&state, ops, arg, &tokenizer, &token, &tree);
      status != NUK_OK) {
    return status;
  }
  if (token.type != TokenEof) {
    XERAZOB_DeallocConfiguration(&state, tree, ops, arg);
    Log("umsh/msh: Extra token of type %d found at end of input when unmarshalling configuration.\n",
        static_cast<int>(token.type));
    return NUK_BAD_PARAM;
  }
  *root = tree;
  return NUK_OK;
}
