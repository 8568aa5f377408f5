#pragma once

// The client of the data-protection daemon: one request and one reply per call over the daemon's Unix
// stream socket, /var/run/drumel/xeradpd (a 12-byte big-endian header, then a JSON text).
//
// Every operation returns a status and ends with `error`, an out-argument for an error text. It is set
// to null first; on failure it holds a description, or the daemon's own text, that the caller frees with
// free() (a daemon failure without a text leaves it null). `error` may be null when no text is wanted.
// UUIDs travel as their 8-4-4-4-12 text.
//
// The statuses: the daemon's own for a request that it refuses; NUK_BUSY once a busy daemon has been
// asked as often, and for as long, as the operation allows; NUK_FAILURE for a reply cut short or a
// missing value; NUK_NOT_FOUND for a reply that does not parse, or lacks a UUID that is read;
// NUK_LIMIT_EXCEEDED for a reply over 100 KiB; NUK_BAD_PARAM for a bad argument or a malformed value;
// NUK_NO_MEMORY; NUK_ECONNRESET for a connection closed before the reply; and the errno status
// (NUK_StatusFromErrno) of a system call that failed, such as ENOENT while the daemon is not running.
//
// Time-outs and retries: a daemon that answers "Busy" is asked again after 1, 2, 4, 8, then 10 s on the
// shared clock, up to the operation's attempts (20 for the transaction and garbage-collection calls and
// the threshold calls, 720 for reconfiguring, 1 for the others) and within its time-out (1800 s for the
// transaction, garbage-collection and reconfigure calls, 10 s for the others). While the socket file is
// missing the client tries to connect once a second, as many times. Each reply must come whole within the
// time-out, on the same clock.
//
// Nothing is kept between calls and no lock is taken: any thread may call, each call on a connection of
// its own. A call blocks its thread for as long as the above allows; a daemon that closes the connection
// early costs a status, never SIGPIPE.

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

// Filled by XeraDp_GetGroupCapacityIpc. Every array holds as many records as the daemon sent (an empty
// one is null), is allocated with malloc and is the caller's afterwards, to free from the innermost out;
// after a failure nothing is left allocated and the record is zero. Identifiers are NUL-terminated.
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

// Prepares the protection of an object; CommitAdd with the transaction and group makes it take effect.
// Null strings are left out of the request. Each out-argument may be null. The out cg is zeroed first,
// and a reply without "protectionCgUuid" leaves it so; a missing "isProtectionCgLeader" reads as 0; a
// missing transaction fails with NUK_NOT_FOUND. When the daemon sends no reply at all the out-arguments
// keep what they held.
XERA_EXPORT NUK_ReturnStatus XeraDp_PrepareAddIpc(XeraUuid obj, const char* objectClass,
                                                  const char* namespacePath, const char* policy,
                                                  const char* friendlyName, XeraUuid* txn, XeraUuid* cg,
                                                  uint32_t* isProtectionCgLeader, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_CommitAddIpc(XeraUuid obj, XeraUuid txn, XeraUuid cg, char** error);
// `txn` may be null; it is written only when the daemon replies with one, and a reply without it fails
// with NUK_NOT_FOUND.
XERA_EXPORT NUK_ReturnStatus XeraDp_PrepareRemoveIpc(XeraUuid obj, XeraUuid cg, XeraUuid* txn, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_CommitRemoveIpc(XeraUuid obj, XeraUuid txn, XeraUuid cg, char** error);
// `policy` may be null.
XERA_EXPORT NUK_ReturnStatus XeraDp_UpdatePolicyIpc(XeraUuid obj, XeraUuid cg, const char* policy,
                                                    char** error);
// Whether the object's protection complies, the data-protection policy it actually has, since when it
// has not complied and the daemon's health state for it. All out-arguments are required (NUK_BAD_PARAM
// without an exchange). They are set first to: not compliant, a zero policy, time 0 and health state 1,
// and each keeps that unless the reply has its member ("isCompliant", "actualPolicy", "incomplianceTime",
// "dpHealthState"; others are passed over). The policy's number and UUID attributes and their flags are
// filled; its `remotePolicyTag` comes back null, so the record owns nothing. An "actualPolicy" that is no
// text fails with NUK_BAD_PARAM, and one that does not convert with the conversion's status; the members
// after it are then not read, and the policy stays zero.
XERA_EXPORT NUK_ReturnStatus XeraDp_GetProtectionStatusIpc(XeraUuid obj, uint8_t* isCompliant,
                                                           XeraDataProtectionPolicy* policy,
                                                           uint64_t* incomplianceTime,
                                                           uint32_t* dpHealthState, char** error);
// Cancels a prepared step. NUK_BAD_PARAM, with no exchange, for a cancel type that is neither of
// XeraDpCancelType's.
XERA_EXPORT NUK_ReturnStatus XeraDp_CancelPrepareIpc(XeraUuid obj, XeraUuid txn, XeraUuid cg,
                                                     uint32_t cancelType, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_RunGcIpc(char** error);
// The daemon's uptime, and its storage-usage threshold: the out-argument is required (NUK_BAD_PARAM),
// and a reply without the value gives NUK_FAILURE without a text; a threshold above 255 gives NUK_FAILURE
// too, with a text.
XERA_EXPORT NUK_ReturnStatus XeraDp_SystemCheckIpc(uint64_t* uptime, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_GetStorageUsageThresholdIpc(uint8_t* threshold, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_SetStorageUsageThresholdIpc(uint8_t threshold, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_SetStorageUsageStatusIpc(bool status, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_RegisterArchivalStorageIpc(const char* datastoreId, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_UnregisterArchivalStorageIpc(char** error);
// `config` is required. It is zeroed first, and again after a failure. A threshold above 255, an archive
// datastore that is no text or longer than 17 bytes, or a reply without the threshold give NUK_FAILURE.
XERA_EXPORT NUK_ReturnStatus XeraDp_GetDpdHealthConfigIpc(XeraDpHealthConfig* config, char** error);
// The space of the objects of `count` groups, each given by a pointer. A null `result` gives NUK_OK at
// once, with no exchange; a null group NUK_BAD_PARAM. A reply with an unknown member at any depth, an
// identifier that is no text or too long (36 bytes for a group or object, 254 for a location), or a number
// that is no 32-bit unsigned integer is refused whole with NUK_BAD_PARAM.
XERA_EXPORT NUK_ReturnStatus XeraDp_GetGroupCapacityIpc(const XeraUuid* const* cgs, uint32_t count,
                                                        XeraDpGroupCapacityResult* result, char** error);
XERA_EXPORT NUK_ReturnStatus XeraDp_ReconfigureIpc(XeraUuid cg, char** error);

}  // extern "C"
