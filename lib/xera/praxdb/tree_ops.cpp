// The database's configuration trees: nodes with room for the evaluator's notes, and a note of its own,
// `allTransient`, made as each node is read.

#include <algorithm>

#include "xera_pxdb.h"

namespace {

// Children are parsed before their parent, so each node only looks one level down.
NUK_ReturnStatus NoteAllTransient(XeraZobConfigNode* node, uint32_t /*depth*/, void* /*arg*/) {
  bool all = node->type != XeraZobNodeType::kComponent || node->component.policy.transient != 0;
  for (const XeraZobConfigNode* child : XeraConfigChildren(node)) {
    all = all && XeraConfig_EvalNode(child)->allTransient != 0;
  }
  XeraConfig_EvalNode(node)->allTransient = all ? 1 : 0;
  return NUK_OK;
}

// The same test as the writer's: a list without weights, or with zeros alone, says nothing.
void SettleWeights(Raid1ReadWeights* list) {
  if (list->weights == nullptr ||
      std::all_of(list->weights, list->weights + list->count, [](uint32_t weight) { return weight == 0; })) {
    list->count = 0;
  }
}

NUK_ReturnStatus SettleNode(XeraZobConfigNode* node, uint32_t /*depth*/, void* /*arg*/) {
  if (node->type == XeraZobNodeType::kRaid1) {
    SettleWeights(&node->raid1.readWeightList);
    SettleWeights(&node->raid1.pointFixTargets);
  }
  return NUK_OK;
}

}  // namespace

const XeraZobAllocOps kPxdbTreeOps{.allocNode = XeraConfig_AllocEvalNode, .nodeParsed = NoteAllTransient};

void Pxdb_FreeTree(XeraZobConfigNode* root) {
  XeraZobWalkState walk;
  XERAZOB_DeallocConfiguration(&walk, root, &kPxdbTreeOps, nullptr);
}

void Pxdb_SettleTree(XeraZobConfigNode* root) {
  XeraZobWalkState walk;
  XERAZOB_TraverseConfiguration(&walk, root, XeraZobWalkOrder::kDepthFirst, SettleNode, nullptr, nullptr);
}
