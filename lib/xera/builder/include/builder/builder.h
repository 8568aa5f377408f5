#pragma once

// Makes trees of XeraZobEvalNode, and pushes a policy down a tree to size its components: each one's
// address space, capacity reservation and read-cache reservation. Nothing here locks; a tree belongs to
// one thread at a time.

#include <cstdint>

#include "pendra/mem_pool.h"
#include "status/return_status.h"
#include "xera_config_node.h"
#include "xera_policy_record.h"

struct PxdbHandle;

// Zeroed 600-byte nodes and zeroed policies from the pool's zeroed allocation; null when the pool has no
// memory. A witness is marked one. `attributes` may be null. Only configurations, components and witnesses
// have flags; the bits are ignored for the other types.
XeraZobConfigNode* XeraConfig_AllocNode(MemPool* pool, XeraZobNodeType type);
XeraZobConfigNode* XeraConfig_NewComponentNode(MemPool* pool, const XeraUuid& uuid, const XeraUuid& diskUuid,
                                               const XeraComponentPolicy* attributes);
XeraZobConfigNode* XeraConfig_NewNodeWithFlags(MemPool* pool, XeraZobNodeType type, uint32_t flags);
XeraConfigurationPolicy* XeraConfig_AllocPolicy(MemPool* pool);

// Frees a tree built from the pool: the nodes go back to it, and what their attributes own to
// exprDefaultAlloc. Ignores null.
void XeraConfig_FreeTree(MemPool* pool, XeraZobConfigNode* root);

// Sets the size and the reservations of every component that is not transient, gives it the policy's
// provisioning and `objClass`, and makes every stripe block 1 MiB. `changed`, which may be null, tells
// whether a reservation moved. A failure (NUK_BAD_PARAM for a parity group without data members) is logged
// and ends the work where it stands. The pool is not used.
void XeraConfig_ApplyPolicy(MemPool* pool, const XeraConfigurationPolicy* policy, uint64_t addressSpace,
                            uint32_t objClass, XeraZobConfigNode* root, bool* changed);

enum class XeraConfigDbUpdatePhase : uint32_t {
  kBeforeResize = 0,
  kAfterSpaceCheck = 1,  // The component's disk and cache disk have room for it.
};

// Asked about each component that is resized. Called without the database's lock; a failure ends the work.
using XeraConfigDbUpdateFn = NUK_ReturnStatus (*)(XeraZobConfigNode* component, PxdbHandle* db,
                                                  XeraConfigDbUpdatePhase phase);

// The same for a tree that is already placed: block sizes stay, concatenations are left alone, and
// provisioning and classes are not touched. Call it without the database's lock. With an `update` function,
// each component's disk must be in the database, usable, and have room for the new capacity reservation, and
// its cache disk for the read cache; the first that does not ends the work with its log lines. A stripe or
// parity group whose block size is 0, or a parity group without data members, ends it too. The pool is not
// used.
void XeraConfig_ApplyPolicyWithDbUpdate(MemPool* pool, PxdbHandle* db, const XeraConfigurationPolicy* policy,
                                        uint64_t addressSpace, XeraZobConfigNode* root, bool* changed,
                                        XeraConfigDbUpdateFn update);

// Sets `proportionalReservation` of every component that is not transient to `percentage` percent of its
// address space, rounded up. The status of the walk.
NUK_ReturnStatus XeraConfig_SetProportionalReservation(uint32_t percentage, XeraZobConfigNode* root);

// Sizes `component` as member `position` of the `count` that stripe, in 1 MiB blocks, the `size` bytes of
// component `striped`: its share, and that part of the larger of `striped`'s capacity reservation and
// `reservationFloor`. NUK_BAD_PARAM for a position that is not below a non-zero count. The pool is not
// used.
NUK_ReturnStatus XeraConfig_SizeStripeComponent(const XeraConfigurationPolicy* policy, uint64_t size,
                                                MemPool* pool, const XeraZobConfigNode* striped,
                                                uint64_t reservationFloor, uint32_t count, uint32_t position,
                                                XeraZobConfigNode* component);
