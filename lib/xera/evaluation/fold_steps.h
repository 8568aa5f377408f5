#pragma once

// Steps that several folds share. Internal to this folder.

#include <cstdint>

#include "pendra/mem_pool.h"
#include "xera_config_eval.h"

// Values of `scope` of RAID_1, RAID_5 and RAID_6.
enum class XeraEvalScope : uint32_t {
  kHosts = 0,        // Failures are host failures; copies must not share a fault domain.
  kNone = 1,         // No failures are counted (RAID_1 only).
  kSubFailures = 2,  // Failures inside one fault domain; copies must not share a host.
  kNested = 3,       // Host failures nested under another mirror.
};

// Whether the evaluation knows the node's scope. An unknown one is warned of and makes the parent's tree
// not well-formed; its failures are then not counted.
bool XeraEval_CheckScope(uint32_t scope, bool parityGroup, XeraConfigEvalLevel* level);

// The parent's storage type becomes the child's, or "Any" when the two differ.
void XeraEval_MergeStorageType(const XeraConfigEvalLevel* child, XeraConfigEvalLevel* parent);
// Adds the child's disks, hosts and fault domains to the parent's, and its tally plus one.
void XeraEval_TakeChildSets(MemPool* pool, const XeraConfigEvalLevel* child, XeraConfigEvalLevel* parent);
// Whether the child shares a fault domain (scopes 0 and 3) or else a host with an earlier sibling.
bool XeraEval_Overlaps(uint32_t scope, const XeraConfigEvalLevel* child, const XeraConfigEvalLevel* parent);
// A stripe that uses no disk of its siblings adds its width.
void XeraEval_AddStripeWidth(const XeraConfigEvalLevel* child, XeraConfigEvalLevel* parent);
// Warns of and refuses a stripe block size that is 0 or not whole MiB.
void XeraEval_CheckStripeBlockSize(const XeraZobConfigNode* parent, XeraConfigEvalLevel* parentLevel);
// The slot of the next child in the per-child vectors; NUK_BAD_PARAM, with a warning, when they are full.
NUK_ReturnStatus XeraEval_NextChildSlot(const XeraZobConfigNode* parent,
                                        const XeraConfigEvalLevel* parentLevel);
// A member joins its stripe (RAID_0 or parity RAID): the stripe's block size is checked, and the member's
// size becomes the last child's and adds to the stripe's. NUK_BAD_PARAM, with no size added, when the
// per-child vectors are full; otherwise the caller fills the member's slot in them.
NUK_ReturnStatus XeraEval_AddStripeMember(XeraZobConfigNode* parent, const XeraConfigEvalLevel* childLevel,
                                          XeraConfigEvalLevel* parentLevel);

// Sets the evaluated size of a node.
inline void XeraEval_SetEvalSize(XeraZobConfigNode* node, uint64_t size) {
  XeraConfig_EvalNode(node)->evalSize = size;
}
inline uint32_t XeraEval_ChildCount(const XeraZobConfigNode* node) {
  return XeraConfig_CountChildren(&node->children);
}
