#pragma once

// Edits of a node's children. A RAID_1 records by position which mirror fixes which (`pointFixTargets`),
// so its children must only change through these, which renumber the record. Each entry of the record
// packs two positions: the mirror that fixes this one (high half) and the one that this one fixes (low
// half), kXeraPointFixNone for neither; an entry of 0 is unset. The arrays belong to their node and come
// from `pool` (the standard heap's pool suits trees read with exprDefaultAlloc). Nothing here locks.

#include <cstdint>

#include "pendra/mem_pool.h"
#include "status/return_status.h"
#include "xera_config_node.h"

inline constexpr uint32_t kXeraPointFixNone = 0xFFFF;
inline constexpr uint32_t kXeraPointFixUnset = 0;
inline constexpr uint32_t kXeraPointFixNoPair = 0xFFFFFFFF;

// Both panic ("NOT_REACHED") when there is no such child.
uint32_t XeraConfig_ChildIndex(const XeraZobConfigNode* node, const XeraZobConfigNode* child);
XeraZobConfigNode* XeraConfig_ChildAt(const XeraZobConfigNode* node, uint32_t position);

// Detaches `child` from its parent, if it has one; a RAID_1 parent forgets the child's pairs. NUK_NO_MEMORY
// when the smaller record cannot be had: the child is detached all the same and the record renumbered in
// its old array.
NUK_ReturnStatus XeraConfig_RemoveChildNode(MemPool* pool, XeraZobConfigNode* child);
// Appends `child`, which must be detached, as the last child; a RAID_1 parent gains an entry without a
// pair. NUK_NO_MEMORY when the record cannot grow: the child is appended, and has no entry.
NUK_ReturnStatus XeraConfig_AddChildNode(MemPool* pool, XeraZobConfigNode* parent, XeraZobConfigNode* child);
// `replacement`, which must be detached, takes the position of `child`, which is detached. No position
// moves, so the record stays as it is. The pool is not used.
void XeraConfig_ReplaceChildNode(MemPool* pool, XeraZobConfigNode* child, XeraZobConfigNode* replacement);

// Records that mirror `source` fixes mirror `target`. NUK_BAD_PARAM for a node that is no RAID_1 or has no
// record, and for a position that the record does not hold.
NUK_ReturnStatus XeraConfigRaid1_SetPointFix(XeraZobConfigNode* node, uint32_t source, uint32_t target);
// The same for two children of one RAID_1; NUK_BAD_PARAM for any other pair of nodes.
NUK_ReturnStatus XeraConfigRaid1_SetPointFixNodes(XeraZobConfigNode* source, XeraZobConfigNode* target);

// The mirror that fixes `child`, and the one that it fixes; null when there is none, also when the record
// names a position without a child.
XeraZobConfigNode* XeraConfigRaid1_PointFixSource(const XeraZobConfigNode* child);
XeraZobConfigNode* XeraConfigRaid1_PointFixTarget(const XeraZobConfigNode* child);

// Frees `pointFixTargets` where it records no pair: in one node, and in every node of a tree (the status of
// the walk).
void XeraConfigRaid1_DropEmptyPointFix(XeraZobConfigNode* node, MemPool* pool);
NUK_ReturnStatus XeraConfig_DropEmptyPointFixTree(MemPool* pool, XeraZobConfigNode* root);

inline constexpr NUK_ReturnStatus kXeraReadWeightSet = 1;

// Gives kXeraReadWeightSet; NUK_OK, with nothing done, for a node that is no RAID_1; NUK_BAD_PARAM for a
// position without a child; NUK_NO_MEMORY, with the list unchanged, when it cannot grow to one weight a
// child.
NUK_ReturnStatus XeraConfigRaid1_SetReadWeight(MemPool* pool, XeraZobConfigNode* node, uint32_t position,
                                               uint32_t weight);
