#pragma once

// The evaluator's entry points for the rest of the health library; xera_config_eval.h gives their terms.
// Call them without the placement database's lock: its lookups take it themselves. With a null database
// no object is found.

#include <cstdint>

#include "pendra/mem_pool.h"
#include "xera_config_eval.h"
#include "xera_pxdb.h"

// XeraConfig_EvaluateTree, and whether a complete copy of the data is readable.
NUK_ReturnStatus XeraConfig_EvaluateTreeCore(PxdbHandle* db, MemPool* pool, uint64_t goneAfterSeconds,
                                             uint32_t acceptFlags, XeraZobConfigNode* root,
                                             bool analyzeQuorum, XeraConfigurationPolicy* afterQuorum,
                                             XeraConfigurationPolicy* beforeQuorum, uint64_t* tally,
                                             uint64_t* size, bool* wellFormed, uint32_t* redundancy,
                                             bool* available);

// Marks transient every copy that shares a host or fault domain with an earlier one. `pool` is required.
NUK_ReturnStatus XeraConfig_EvaluateTreeMarkRedundant(PxdbHandle* db, MemPool* pool,
                                                      uint64_t goneAfterSeconds, uint32_t acceptFlags,
                                                      XeraZobConfigNode* root);

// Whether a strict majority of the votes is live and the data is available. `log` explains a refusal.
bool XeraConfig_IsObjectAccessible(MemPool* pool, PxdbHandle* db, XeraZobConfigNode* root,
                                   uint32_t acceptFlags, uint64_t goneAfterSeconds, bool log);

// Whether a component or witness no longer counts at all: it has failed, or it is not transient and has been
// absent for `goneAfterSeconds` (kXeraEvalGoneAtOnce, kXeraEvalNeverGone or a time).
bool XeraConfig_IsComponentGone(const XeraZobConfigNode* node, uint64_t goneAfterSeconds);
// Neither absent nor failed.
bool XeraConfig_IsComponentLive(const XeraZobConfigNode* node);

// A copy of the object of `type` that the caller frees with Pxdb_FreePxdbObject. NUK_NOT_FOUND, silently and
// with null, for a null database, an absent object, an object of another type and an unhealthy one; another
// failure is warned of and returned.
NUK_ReturnStatus XeraConfig_LookupObject(PxdbHandle* db, const XeraUuid& uuid, PxdbObjectType type,
                                         PxdbObject** object);

// The fault domain of the node that owns the disk; NUK_NOT_FOUND when the disk or its node is unknown, or
// the node names no fault domain.
NUK_ReturnStatus XeraConfig_GetDiskFaultDomain(PxdbHandle* db, const XeraUuid& disk, XeraUuid* faultDomain);

// The host of a disk: the owner of the disk object. NUK_NOT_FOUND when the disk is unknown.
NUK_ReturnStatus XeraConfig_GetDiskOwner(PxdbHandle* db, const XeraUuid& disk, XeraUuid* owner);
