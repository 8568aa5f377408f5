#pragma once

// The readers of the replies that carry values, apart from the exchange so that they can be tried on
// any text. Each takes the reply of a successful exchange (which may have no payload) and writes only the
// out-arguments named; the entry points of xera_dp_ipc.h say what they hold before.

#include <cstdint>

#include "error_text.h"
#include "exchange.h"
#include "status/return_status.h"
#include "xera_dp_ipc.h"

namespace XeraDp {

// Any out-argument may be null, and then is not read.
NUK_ReturnStatus ReadPrepareAddReply(const Reply& reply, XeraUuid* txn, XeraUuid* cg,
                                     uint32_t* isProtectionCgLeader, ErrorText& error);
NUK_ReturnStatus ReadPrepareRemoveReply(const Reply& reply, XeraUuid* txn, ErrorText& error);

NUK_ReturnStatus ReadProtectionStatusReply(const Reply& reply, uint8_t& isCompliant,
                                           XeraDataProtectionPolicy& policy, uint64_t& incomplianceTime,
                                           uint32_t& dpHealthState, ErrorText& error);

NUK_ReturnStatus ReadSystemCheckReply(const Reply& reply, uint64_t& uptime, ErrorText& error);
NUK_ReturnStatus ReadStorageUsageThresholdReply(const Reply& reply, uint8_t& threshold, ErrorText& error);
// `config` is zero going in.
NUK_ReturnStatus ReadDpdHealthConfigReply(const Reply& reply, XeraDpHealthConfig& config, ErrorText& error);

// `result` is zero going in, and again after a failure, with nothing left allocated.
NUK_ReturnStatus ReadGroupCapacityReply(const Reply& reply, XeraDpGroupCapacityResult& result,
                                        ErrorText& error);
// Frees every array of the result and zeroes it.
void FreeGroupCapacity(XeraDpGroupCapacityResult& result);

}  // namespace XeraDp
