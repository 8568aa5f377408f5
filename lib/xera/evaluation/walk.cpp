// The evaluator's walk: every node is evaluated once its children are done and then folded into its parent.

#include <cstring>

#include "eval_walk.h"
#include "pendra/log.h"
#include "policy/uuid_list.h"

namespace {

constexpr size_t TypeIndex(XeraZobNodeType type) { return static_cast<size_t>(type); }

template <typename Fn>
Fn TableEntry(const std::array<Fn, kXeraEvalNodeTypes>& table, XeraZobNodeType type) {
  return TypeIndex(type) < table.size() ? table[TypeIndex(type)] : nullptr;
}

// Only the Configuration at the root and the data layout nodes can hold children.
void ReportLeafWithChildren(const XeraZobConfigNode* node, uint32_t depth, XeraConfigEvalContext* context) {
  Warning("Malformed tree.  Found a WITNESS/LEAF node with %d children.\n",
          static_cast<int>(XeraConfig_CountChildren(&node->children)));
  context->levels[depth > 0 ? depth - 1 : 0].wellFormed = false;
}

NUK_ReturnStatus Evaluate(XeraConfigEvalContext* context, XeraZobConfigNode* node,
                          XeraConfigEvalLevel* level) {
  const XeraConfigEvalFn evaluate = TableEntry(XeraConfigEvalNodeTable, node->type);
  if (evaluate == nullptr) {
    return NUK_OK;
  }
  const NUK_ReturnStatus status = evaluate(context, context->pool, node, level);
  if (status != NUK_OK) {
    Warning("Evaluation failed for node type %d: %s\n", static_cast<int>(node->type),
            NUK_ReturnStatusToString(status));
  }
  return status;
}

NUK_ReturnStatus FoldIntoParent(XeraConfigEvalContext* context, XeraZobConfigNode* node,
                                XeraConfigEvalLevel* level, XeraConfigEvalLevel* parentLevel) {
  XeraZobConfigNode* parent = node->parent;
  const XeraConfigFoldFn fold = TableEntry(XeraConfigEvalFoldTable, parent->type);
  if (fold == nullptr) {
    // A leaf with children has been reported already; whatever hangs below it is not part of the data.
    Verify(XeraConfig_IsLeafType(parent->type));
    parentLevel->wellFormed = false;
    XeraConfigEval_FreeLevelLists(context->pool, level);
    return NUK_OK;
  }
  parentLevel->wellFormed = parentLevel->wellFormed && level->wellFormed;
  const NUK_ReturnStatus status = fold(context->pool, parent, node, level, parentLevel);
  XeraConfigEval_FreeLevelLists(context->pool, level);
  if (status != NUK_OK) {
    Warning("Evaluation callback failed: %s\n", NUK_ReturnStatusToString(status));
  }
  return status;
}

}  // namespace

void XeraConfigEval_FreeLevelLists(MemPool* pool, XeraConfigEvalLevel* level) {
  if (pool == nullptr) {
    return;
  }
  XeraConfigUuidList_Free(pool, &level->disks);
  XeraConfigUuidList_Free(pool, &level->hosts);
  XeraConfigUuidList_Free(pool, &level->faultDomains);
}

NUK_ReturnStatus XeraConfigEval_EnterNode(XeraZobConfigNode* /*node*/, uint32_t depth, void* context) {
  XeraConfigEvalLevel& level = static_cast<XeraConfigEvalContext*>(context)->levels[depth];
  std::memset(&level, 0, sizeof level);
  level.wellFormed = true;
  return NUK_OK;
}

NUK_ReturnStatus XeraConfigEval_LeaveNode(XeraZobConfigNode* node, uint32_t depth, void* argument) {
  auto* context = static_cast<XeraConfigEvalContext*>(argument);
  XeraConfigEvalLevel* level = &context->levels[depth];

  if (XeraConfig_IsLeafType(node->type) && !node->children.IsEmpty()) {
    ReportLeafWithChildren(node, depth, context);
  }
  NUK_ReturnStatus status = Evaluate(context, node, level);
  if (status != NUK_OK || depth == 0) {
    return status;
  }
  status = FoldIntoParent(context, node, level, &context->levels[depth - 1]);

  if (level->redundant && context->markRedundantTransient) {
    Log("Setting redundant stuff transient !!!\n");
    XeraConfig_MarkSubtreeTransient(node);
  }
  return status;
}

NUK_ReturnStatus XeraConfigEval_Walk(XeraConfigEvalContext* context, XeraZobConfigNode* root) {
  XeraZobWalkState state;
  const NUK_ReturnStatus status =
      XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst, XeraConfigEval_EnterNode,
                                    XeraConfigEval_LeaveNode, context);
  if (status != NUK_OK) {
    // The walk stopped with nodes still open, whose levels hold lists that no fold will take.
    for (XeraConfigEvalLevel& level : context->levels) {
      XeraConfigEval_FreeLevelLists(context->pool, &level);
    }
  }
  return status;
}

constexpr std::array<XeraConfigEvalFn, kXeraEvalNodeTypes> XeraConfigEvalNodeTable = [] {
  std::array<XeraConfigEvalFn, kXeraEvalNodeTypes> table{};
  table[TypeIndex(XeraZobNodeType::kRaid1)] = XeraConfigEval_Raid1;
  table[TypeIndex(XeraZobNodeType::kRaid0)] = XeraConfigEval_Raid0;
  table[TypeIndex(XeraZobNodeType::kComponent)] = XeraConfigEval_Component;
  table[TypeIndex(XeraZobNodeType::kWitness)] = XeraConfigEval_Witness;
  table[TypeIndex(XeraZobNodeType::kRaid5)] = XeraConfigEval_Raid5;
  table[TypeIndex(XeraZobNodeType::kRaid6)] = XeraConfigEval_Raid6;
  table[TypeIndex(XeraZobNodeType::kRaidF)] = XeraConfigEval_RaidF;
  return table;
}();

constexpr std::array<XeraConfigFoldFn, kXeraEvalNodeTypes> XeraConfigEvalFoldTable = [] {
  std::array<XeraConfigFoldFn, kXeraEvalNodeTypes> table{};
  table[TypeIndex(XeraZobNodeType::kConfiguration)] = XeraConfigFold_Configuration;
  table[TypeIndex(XeraZobNodeType::kRaid1)] = XeraConfigFold_Raid1;
  table[TypeIndex(XeraZobNodeType::kRaid0)] = XeraConfigFold_Raid0;
  table[TypeIndex(XeraZobNodeType::kConcatenation)] = XeraConfigFold_Concatenation;
  table[TypeIndex(XeraZobNodeType::kRaid5)] = XeraConfigFold_ParityRaid;
  table[TypeIndex(XeraZobNodeType::kRaid6)] = XeraConfigFold_ParityRaid;
  table[TypeIndex(XeraZobNodeType::kRaidF)] = XeraConfigFold_RaidF;
  return table;
}();
