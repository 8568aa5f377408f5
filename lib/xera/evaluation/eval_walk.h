#pragma once

// The evaluator's walk: a table of evaluate functions, called for a node once its children are done, and a
// table of fold functions, called on a parent for each finished child. Both are indexed by node type.
// Internal to this folder.

#include <array>
#include <cstdint>

#include "pendra/mem_pool.h"
#include "xera_config_eval.h"

inline constexpr size_t kXeraEvalNodeTypes = 16;

// (context, pool, node, the node's level). A failure ends the walk.
using XeraConfigEvalFn = NUK_ReturnStatus (*)(XeraConfigEvalContext* context, MemPool* pool,
                                              XeraZobConfigNode* node, XeraConfigEvalLevel* level);
// (pool, parent, child, the child's level, the parent's level). A failure ends the walk. The leave step
// frees the child's lists afterwards; a fold that takes them over clears them.
using XeraConfigFoldFn = NUK_ReturnStatus (*)(MemPool* pool, XeraZobConfigNode* parent,
                                              XeraZobConfigNode* child, XeraConfigEvalLevel* childLevel,
                                              XeraConfigEvalLevel* parentLevel);

extern const std::array<XeraConfigEvalFn, kXeraEvalNodeTypes> XeraConfigEvalNodeTable;
extern const std::array<XeraConfigFoldFn, kXeraEvalNodeTypes> XeraConfigEvalFoldTable;

// The walk's callbacks; `context` is the XeraConfigEvalContext.
NUK_ReturnStatus XeraConfigEval_EnterNode(XeraZobConfigNode* node, uint32_t depth, void* context);
NUK_ReturnStatus XeraConfigEval_LeaveNode(XeraZobConfigNode* node, uint32_t depth, void* context);

// Walks the tree into `context->levels`. After a failure the lists of every level are freed, so that only
// the root level can hold any, and only after success.
NUK_ReturnStatus XeraConfigEval_Walk(XeraConfigEvalContext* context, XeraZobConfigNode* root);

// Gives the arrays of one level's three lists back to the pool.
void XeraConfigEval_FreeLevelLists(MemPool* pool, XeraConfigEvalLevel* level);

// The evaluate functions.
NUK_ReturnStatus XeraConfigEval_Component(XeraConfigEvalContext* context, MemPool* pool,
                                          XeraZobConfigNode* node, XeraConfigEvalLevel* level);
NUK_ReturnStatus XeraConfigEval_Witness(XeraConfigEvalContext* context, MemPool* pool,
                                        XeraZobConfigNode* node, XeraConfigEvalLevel* level);
NUK_ReturnStatus XeraConfigEval_Raid0(XeraConfigEvalContext* context, MemPool* pool, XeraZobConfigNode* node,
                                      XeraConfigEvalLevel* level);
NUK_ReturnStatus XeraConfigEval_Raid1(XeraConfigEvalContext* context, MemPool* pool, XeraZobConfigNode* node,
                                      XeraConfigEvalLevel* level);
NUK_ReturnStatus XeraConfigEval_Raid5(XeraConfigEvalContext* context, MemPool* pool, XeraZobConfigNode* node,
                                      XeraConfigEvalLevel* level);
NUK_ReturnStatus XeraConfigEval_Raid6(XeraConfigEvalContext* context, MemPool* pool, XeraZobConfigNode* node,
                                      XeraConfigEvalLevel* level);
NUK_ReturnStatus XeraConfigEval_ParityRaid(XeraZobConfigNode* node, XeraConfigEvalLevel* level,
                                           uint32_t parity);
NUK_ReturnStatus XeraConfigEval_RaidF(XeraConfigEvalContext* context, MemPool* pool, XeraZobConfigNode* node,
                                      XeraConfigEvalLevel* level);

// The fold functions.
NUK_ReturnStatus XeraConfigFold_Configuration(MemPool* pool, XeraZobConfigNode* parent,
                                              XeraZobConfigNode* child, XeraConfigEvalLevel* childLevel,
                                              XeraConfigEvalLevel* parentLevel);
NUK_ReturnStatus XeraConfigFold_Raid1(MemPool* pool, XeraZobConfigNode* parent, XeraZobConfigNode* child,
                                      XeraConfigEvalLevel* childLevel, XeraConfigEvalLevel* parentLevel);
NUK_ReturnStatus XeraConfigFold_Raid0(MemPool* pool, XeraZobConfigNode* parent, XeraZobConfigNode* child,
                                      XeraConfigEvalLevel* childLevel, XeraConfigEvalLevel* parentLevel);
NUK_ReturnStatus XeraConfigFold_Concatenation(MemPool* pool, XeraZobConfigNode* parent,
                                              XeraZobConfigNode* child, XeraConfigEvalLevel* childLevel,
                                              XeraConfigEvalLevel* parentLevel);
NUK_ReturnStatus XeraConfigFold_ParityRaid(MemPool* pool, XeraZobConfigNode* parent, XeraZobConfigNode* child,
                                           XeraConfigEvalLevel* childLevel, XeraConfigEvalLevel* parentLevel);
NUK_ReturnStatus XeraConfigFold_RaidF(MemPool* pool, XeraZobConfigNode* parent, XeraZobConfigNode* child,
                                      XeraConfigEvalLevel* childLevel, XeraConfigEvalLevel* parentLevel);
