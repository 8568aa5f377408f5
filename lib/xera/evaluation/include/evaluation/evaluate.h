#pragma once

// The evaluator's entry points for the rest of the health library; xera_config_eval.h gives their terms.

#include <cstdint>

#include "xera_config_eval.h"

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
// absent for `goneAfterSeconds`.
bool XeraConfig_IsComponentGone(const XeraZobConfigNode* node, uint64_t goneAfterSeconds);
// Neither absent nor failed.
bool XeraConfig_IsComponentLive(const XeraZobConfigNode* node);

// The fault domain of the node that owns the disk; NUK_NOT_FOUND when any of the three is unknown.
NUK_ReturnStatus XeraConfig_GetDiskFaultDomain(PxdbHandle* db, const XeraUuid& disk, XeraUuid* faultDomain);
