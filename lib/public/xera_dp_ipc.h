#pragma once

// The client of the data-protection daemon: one request and one reply per call over the daemon's Unix
// stream socket (a 12-byte big-endian header, then a JSON text).
//
// Every operation returns a status and ends with `error`, an out-argument for an error text: null on
// success; on failure a description (or the daemon's own text) that the caller frees with free(). A
// daemon that answers "Busy" is asked again with growing waits on the shared clock, within the
// operation's time-out. Nothing is kept between calls and no lock is taken: any thread may call, each call
// on a connection of its own, and a call blocks for up to its operation's time-out.

#include <cstddef>
#include <cstdint>

#include "base/export.h"
#include "base/uuid.h"
#include "status/return_status.h"
#include "xera_policy_record.h"

extern "C" {

// What a cancelled prepare was.
enum XeraDpCancelType : uint32_t {
  XERA_DP_CANCEL_PREPARE_ADD = 0,
  XERA_DP_CANCEL_PREPARE_REMOVE = 1,
};

inline constexpr size_t kXeraDpGroupIdSize = 37;
inline constexpr size_t kXeraDpLocationIdSize = 256;
inline constexpr size_t kXeraDpArchiveDatastoreSize = 18;

// The space of one object at one location.
struct XeraDpLocationCapacity {
  char locationId[kXeraDpLocationIdSize];
  uint32_t locationType;
  uint32_t totalSpace;
  uint32_t usedSpace;
};
static_assert(sizeof(XeraDpLocationCapacity) == 268 && offsetof(XeraDpLocationCapacity, usedSpace) == 264);

struct XeraDpObjectCapacity {
  char objectId[kXeraDpGroupIdSize];
  XeraDpLocationCapacity* locations;
  uint32_t locationCount;
};
static_assert(sizeof(XeraDpObjectCapacity) == 56 && offsetof(XeraDpObjectCapacity, locations) == 40 &&
              offsetof(XeraDpObjectCapacity, locationCount) == 48);

struct XeraDpGroupCapacity {
  char cgId[kXeraDpGroupIdSize];
  uint32_t status;
  XeraDpObjectCapacity* objects;
  uint32_t objectCount;
};
static_assert(sizeof(XeraDpGroupCapacity) == 64 && offsetof(XeraDpGroupCapacity, status) == 40 &&
              offsetof(XeraDpGroupCapacity, objects) == 48 &&
              offsetof(XeraDpGroupCapacity, objectCount) == 56);

// Filled by XeraDp_GetGroupCapacityIpc. Every array is allocated with malloc and the caller's afterwards;
// after a failure nothing is left allocated and the record is zero.
struct XeraDpGroupCapacityResult {
  uint32_t status;
  XeraDpGroupCapacity* groups;
  uint32_t groupCount;
};
static_assert(sizeof(XeraDpGroupCapacityResult) == 24 && offsetof(XeraDpGroupCapacityResult, groups) == 8 &&
              offsetof(XeraDpGroupCapacityResult, groupCount) == 16);

struct XeraDpHealthConfig {
  char archiveDatastoreUuid[kXeraDpArchiveDatastoreSize];
  uint8_t storageUsageThreshold;
};
static_assert(sizeof(XeraDpHealthConfig) == 19 && offsetof(XeraDpHealthConfig, storageUsageThreshold) == 18);

// Null strings are left out of the request. The out cg is zeroed first; without a reply the out-arguments
// keep that. `txn` may be null; a reply without "protectionCgUuid" leaves cg zero and a missing
// "isProtectionCgLeader" reads as 0.
XERA_EXPORT NUK_ReturnStatus XeraDp_PrepareAddIpc(XeraUuid obj, const char* objectClass,
                                                  const char* namespacePath, const char* policy,
                                                  const char* friendlyName, XeraUuid* txn, XeraUuid* cg,
                                                  uint32_t* isProtectionCgLeader, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_CommitAddIpc(XeraUuid obj, XeraUuid txn, XeraUuid cg, char** error);
// `txn` may be null.
XERA_EXPORT NUK_ReturnStatus XeraDp_PrepareRemoveIpc(XeraUuid obj, XeraUuid cg, XeraUuid* txn, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_CommitRemoveIpc(XeraUuid obj, XeraUuid txn, XeraUuid cg, char** error);
// `policy` may be null.
XERA_EXPORT NUK_ReturnStatus XeraDp_UpdatePolicyIpc(XeraUuid obj, XeraUuid cg, const char* policy,
                                                    char** error);
// Before the exchange: not compliant, a zero policy, time 0, health state 1. The policy's number and UUID
// attributes are filled; its `remotePolicyTag` comes back empty.
XERA_EXPORT NUK_ReturnStatus XeraDp_GetProtectionStatusIpc(XeraUuid obj, uint8_t* isCompliant,
                                                           XeraDataProtectionPolicy* policy,
                                                           uint64_t* incomplianceTime,
                                                           uint32_t* dpHealthState, char** error);
// NUK_BAD_PARAM, with no exchange, for a cancel type that is neither of XeraDpCancelType's.
XERA_EXPORT NUK_ReturnStatus XeraDp_CancelPrepareIpc(XeraUuid obj, XeraUuid txn, XeraUuid cg,
                                                     uint32_t cancelType, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_RunGcIpc(char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_SystemCheckIpc(uint64_t* uptime, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_GetStorageUsageThresholdIpc(uint8_t* threshold, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_SetStorageUsageThresholdIpc(uint8_t threshold, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_SetStorageUsageStatusIpc(bool status, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_RegisterArchivalStorageIpc(const char* datastoreId, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_UnregisterArchivalStorageIpc(char** error);
// The record is zeroed first.
XERA_EXPORT NUK_ReturnStatus XeraDp_GetDpdHealthConfigIpc(XeraDpHealthConfig* config, char** error);
// A null `result` gives NUK_OK at once, with no exchange.
XERA_EXPORT NUK_ReturnStatus XeraDp_GetGroupCapacityIpc(const XeraUuid* const* cgs, uint32_t count,
                                                        XeraDpGroupCapacityResult* result, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_ReconfigureIpc(XeraUuid cg, char** error);

}  // extern "C"
