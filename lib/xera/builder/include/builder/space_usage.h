#pragma once

// What the components of a tree of XeraZobEvalNode really occupy, as the placement database records it.
// The parts of a stripe, concatenation or RAID_F add up, mirrors and parity members count once (the
// largest), and a parity group counts as the data that it holds. A component whose object cannot be had
// (a nil UUID, a null database, an object that is absent or of another type) counts as its reservation.
//
// Call without the database's lock. The outputs may be null, and are written even when the walk fails:
// NUK_BAD_PARAM for a tree that is too deep, or a parity group without a block size. A parent that cannot
// have children stops the process ("NOT_REACHED").

#include <cstdint>

#include "status/return_status.h"
#include "xera_config_node.h"

struct PxdbHandle;

// `adjustedUsed` leaves out reserved space that was never written. `componentAddressSpace` is that of the
// shallowest leaf at the end of the walk, and `dataParts` counts the data members of the last parity group
// that is not all transient. With `skipWitnesses`, witnesses count for nothing; otherwise as components.
NUK_ReturnStatus XeraConfig_ComputeSpaceUsage(PxdbHandle* db, XeraZobConfigNode* root, bool skipWitnesses,
                                              uint64_t* used, uint64_t* adjustedUsed, uint64_t* reserved,
                                              uint64_t* componentAddressSpace, uint32_t* dataParts);

// Physical bytes written, without witnesses and without each component's own unit.
NUK_ReturnStatus XeraConfig_GetPhysicalSize(PxdbHandle* db, XeraZobConfigNode* root, uint64_t* physical);
