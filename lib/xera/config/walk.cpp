// The depth-first walk that every tree operation is built on. It keeps its path in the caller's
// walk state rather than on the stack, so that a callback can see and extend it: the tree reader
// creates, in its enter step, the very nodes that the walk then descends into.

#include "pendra/log.h"
#include "xera_config_tree.h"

namespace {

// The file that the panic for an unimplemented walk order names.
constexpr const char* kTreeSource = "lib/xera/xera_config_tree";
constexpr int32_t kDeepestLevel = static_cast<int32_t>(kXeraZobMaxDepth) - 1;

XeraZobWalkState::Level LevelOf(XeraZobConfigNode* node) {
  return {node, node != nullptr ? XeraConfig_FirstChild(node) : nullptr, 0};
}

bool IsDone(const XeraZobWalkState::Level& level) {
  return level.nextChild == nullptr && level.childrenToRead == 0;
}

NUK_ReturnStatus Visit(XeraZobVisitFn visit, XeraZobConfigNode* node, int32_t depth, void* arg) {
  return visit != nullptr ? visit(node, static_cast<uint32_t>(depth), arg) : NUK_OK;
}

// Goes down to the next child of the current level: the next existing one, or the next one that a
// reader is still to create.
NUK_ReturnStatus Descend(XeraZobWalkState* state, XeraZobVisitFn enter, void* arg) {
  if (state->depth == kDeepestLevel) {
    Log("XeraExpression exceeded maximum supported nesting depth.\n");
    return NUK_BAD_PARAM;
  }
  XeraZobConfigNode* child = state->levels[state->depth].nextChild;
  state->depth++;
  state->levels[state->depth] = LevelOf(child);
  if (NUK_ReturnStatus status = Visit(enter, child, state->depth, arg); status != NUK_OK) {
    return status;
  }
  // Moved on only now, so that a leave step may free the child once its subtree is done.
  XeraZobWalkState::Level& parent = state->levels[state->depth - 1];
  parent.nextChild = child != nullptr ? XeraConfig_NextSibling(child) : nullptr;
  if (parent.childrenToRead > 0) {
    parent.childrenToRead--;
  }
  return NUK_OK;
}

NUK_ReturnStatus WalkDepthFirst(XeraZobWalkState* state, XeraZobConfigNode* root, XeraZobVisitFn enter,
                                XeraZobVisitFn leave, void* arg) {
  state->depth = 0;
  state->levels[0] = LevelOf(root);
  if (NUK_ReturnStatus status = Visit(enter, root, 0, arg); status != NUK_OK) {
    return status;
  }
  while (state->depth >= 0) {
    const XeraZobWalkState::Level& level = state->levels[state->depth];
    NUK_ReturnStatus status = NUK_OK;
    if (IsDone(level)) {
      status = Visit(leave, level.node, state->depth, arg);
      if (status == NUK_OK) {
        state->depth--;
      }
    } else {
      status = Descend(state, enter, arg);
    }
    if (status != NUK_OK) {
      return status;
    }
  }
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus XERAZOB_TraverseConfiguration(XeraZobWalkState* state, XeraZobConfigNode* root,
                                               XeraZobWalkOrder order, XeraZobVisitFn enter,
                                               XeraZobVisitFn leave, void* arg) {
  switch (order) {
    case XeraZobWalkOrder::kDepthFirst:
      return root != nullptr ? WalkDepthFirst(state, root, enter, leave, arg) : NUK_OK;
    case XeraZobWalkOrder::kBreadthFirst:
      Panic("NOT_IMPLEMENTED %s:%d\n", kTreeSource, __LINE__);
  }
  return NUK_BAD_PARAM;
}
