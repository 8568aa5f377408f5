#pragma once

// What the components of a tree of XeraZobEvalNode really occupy. The parts of a stripe, concatenation or
// RAID_F add up, mirrors count once (the largest), and a parity group counts as the data that it holds. A
// component that neither the database nor the directory knows counts as its reservation.
//
// Call without the database's lock; `db` and every output may be null. The outputs are written even when the
// result is NUK_BAD_PARAM, for a tree that is too deep or has an impossible shape.

#include <cstdint>

#include "status/return_status.h"
#include "xera_config_node.h"

struct PxdbHandle;

// `adjustedUsed` leaves out reserved space that was never written. `componentAddressSpace` is that of the
// shallowest leaf at the end of the walk, and `dataParts` counts the data members of the last parity group
// that is not all transient.
NUK_ReturnStatus XeraConfig_ComputeSpaceUsage(PxdbHandle* db, XeraZobConfigNode* root, bool skipWitnesses,
                                              uint64_t* used, uint64_t* adjustedUsed, uint64_t* reserved,
                                              uint64_t* componentAddressSpace, uint32_t* dataParts);

// Physical bytes, without witnesses and without each component's fixed overhead.
NUK_ReturnStatus XeraConfig_GetPhysicalSize(PxdbHandle* db, XeraZobConfigNode* root, uint64_t* physical);
