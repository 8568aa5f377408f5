#pragma once

// Makes trees of XeraZobEvalNode, and pushes a policy down them to size their components.

#include <cstdint>

#include "pendra/mem_pool.h"
#include "status/return_status.h"
#include "xera_config_node.h"
#include "xera_policy_record.h"

struct PxdbHandle;

// These give null when the pool has no memory. `attributes` may be null. Only configurations, components and
// witnesses have flags.
XeraZobConfigNode* XeraConfig_AllocNode(MemPool* pool, XeraZobNodeType type);
XeraZobConfigNode* XeraConfig_NewComponentNode(MemPool* pool, const XeraUuid& uuid, const XeraUuid& diskUuid,
                                               const XeraComponentPolicy* attributes);
XeraZobConfigNode* XeraConfig_NewNodeWithFlags(MemPool* pool, XeraZobNodeType type, uint32_t flags);
XeraConfigurationPolicy* XeraConfig_AllocPolicy(MemPool* pool);

// The nodes go back to the pool, and what their attributes own to exprDefaultAlloc.
void XeraConfig_FreeTree(MemPool* pool, XeraZobConfigNode* root);

// Sets the size and the reservations of every component that is not transient, and makes every stripe block
// 1 MiB. `changed`, which may be null, tells whether a reservation moved. A failure is logged and ends the
// work where it stands. The pool is not used.
void XeraConfig_ApplyPolicy(MemPool* pool, const XeraConfigurationPolicy* policy, uint64_t addressSpace,
                            uint32_t objClass, XeraZobConfigNode* root, bool* changed);

enum class XeraConfigDbUpdatePhase : uint32_t {
  kBeforeResize = 0,
  kAfterSpaceCheck = 1,
};

// Called without the database's lock. A failure ends the work.
using XeraConfigDbUpdateFn = NUK_ReturnStatus (*)(XeraZobConfigNode* component, PxdbHandle* db,
                                                  XeraConfigDbUpdatePhase phase);

// The same for a tree that is already placed: block sizes stay, and concatenations are left alone. With an
// `update` function, each component's disk and cache disk must be usable and have room for its reservations.
void XeraConfig_ApplyPolicyWithDbUpdate(MemPool* pool, PxdbHandle* db, const XeraConfigurationPolicy* policy,
                                        uint64_t addressSpace, XeraZobConfigNode* root, bool* changed,
                                        XeraConfigDbUpdateFn update);

// Sets `proportionalReservation` of every component that is not transient to that part of its size.
NUK_ReturnStatus XeraConfig_SetProportionalReservation(uint32_t percentage, XeraZobConfigNode* root);

// Sizes `component` as member `position` of the `count` that stripe `size` bytes of `striped`, with its part
// of that one's reservation or, if larger, of `reservationFloor`. The pool is not used.
NUK_ReturnStatus XeraConfig_SizeStripeComponent(const XeraConfigurationPolicy* policy, uint64_t size,
                                                MemPool* pool, const XeraZobConfigNode* striped,
                                                uint64_t reservationFloor, uint32_t count, uint32_t position,
                                                XeraZobConfigNode* component);
