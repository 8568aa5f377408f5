#pragma once

// Edits of a node's children. A RAID_1 records by position which mirror fixes which (`pointFixTargets`), so
// its children must only change through these. The arrays belong to their node and come from `pool`.

#include <cstdint>

#include "pendra/mem_pool.h"
#include "status/return_status.h"
#include "xera_config_node.h"

// Both panic when there is no such child.
uint32_t XeraConfig_ChildIndex(const XeraZobConfigNode* node, const XeraZobConfigNode* child);
XeraZobConfigNode* XeraConfig_ChildAt(const XeraZobConfigNode* node, uint32_t position);

// The child is detached or appended even when the result is NUK_NO_MEMORY.
NUK_ReturnStatus XeraConfig_RemoveChildNode(MemPool* pool, XeraZobConfigNode* child);
NUK_ReturnStatus XeraConfig_AddChildNode(MemPool* pool, XeraZobConfigNode* parent, XeraZobConfigNode* child);
// `replacement` takes the position of `child`, which is detached. The pool is not used.
void XeraConfig_ReplaceChildNode(MemPool* pool, XeraZobConfigNode* child, XeraZobConfigNode* replacement);

// Records that mirror `source` fixes mirror `target`. NUK_BAD_PARAM unless the node has entries for both.
NUK_ReturnStatus XeraConfigRaid1_SetPointFix(XeraZobConfigNode* node, uint32_t source, uint32_t target);
NUK_ReturnStatus XeraConfigRaid1_SetPointFixNodes(XeraZobConfigNode* source, XeraZobConfigNode* target);

// The mirror that fixes `child`, and the one that it fixes; null when there is none.
XeraZobConfigNode* XeraConfigRaid1_PointFixSource(const XeraZobConfigNode* child);
XeraZobConfigNode* XeraConfigRaid1_PointFixTarget(const XeraZobConfigNode* child);

// Free `pointFixTargets` where it records no pair: in one node, and in a whole tree.
void XeraConfigRaid1_DropEmptyPointFix(XeraZobConfigNode* node, MemPool* pool);
NUK_ReturnStatus XeraConfig_DropEmptyPointFixTree(MemPool* pool, XeraZobConfigNode* root);

inline constexpr NUK_ReturnStatus kXeraReadWeightSet = 1;

// Gives kXeraReadWeightSet; NUK_OK, with nothing done, for a node that is no RAID_1; NUK_BAD_PARAM for a
// position without a child; or NUK_NO_MEMORY.
NUK_ReturnStatus XeraConfigRaid1_SetReadWeight(MemPool* pool, XeraZobConfigNode* node, uint32_t position,
                                               uint32_t weight);
