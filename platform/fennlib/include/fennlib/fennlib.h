#pragma once

// The host's object library (libfennlib): per-object parameters and policies of the storage cluster's
// objects, named by URI ("xera://" and the object's UUID text). README.md says what it keeps where.
//
// Every call but the error and URI helpers needs the library initialised (Fennlib_Init). Initialisation
// counts: each Fennlib_Init that succeeded takes one Fennlib_Exit, and the last one ends it. Thread-safe.

#include <cstdint>

#include "base/export.h"

struct MsgList;
struct DDBHandle;

// An error value: the low byte is the class (FennlibErrorType), bits 16 and up a code; for
// FENNLIB_ERR_SYSTEM the code is an errno value. 0 is success.
using FennlibError = uint64_t;

enum FennlibErrorType : uint8_t {
  FENNLIB_ERR_SUCCESS = 0,
  FENNLIB_ERR_INVALID_ARGS = 1,     // a request or value that the library cannot read
  FENNLIB_ERR_NOT_INITIALIZED = 2,  // called without Fennlib_Init
  FENNLIB_ERR_NO_MEMORY = 3,
  FENNLIB_ERR_SYSTEM = 4,   // the code is an errno value: ENOENT for an unknown object, ETIMEDOUT, EIO ...
  FENNLIB_ERR_TIMEOUT = 9,  // the request's time ran out before the cluster answered
};

inline constexpr FennlibError Fennlib_MakeError(FennlibErrorType type, uint32_t code = 0) {
  return (static_cast<FennlibError>(code) << 16) | type;
}

// Object kinds of Fennlib_GetURIPrefix.
inline constexpr int FENNLIB_OBJECT_XERA = 3;

// The one request of Fennlib_ListSetExtParams.
inline constexpr uint32_t FENNLIB_REQUEST_SET_EXT_PARAMS = 8;

// The metadata key of a VM's HA metadata, stored on its home object.
inline constexpr const char FENNLIB_HA_METADATA_KEY[] = "xera.HAMetaData";

// What a request sets: three reserved words (zero) and a dictionary of metadata, or null to remove the
// object's metadata.
struct FennlibExtParams {
  uint64_t reserved[3];
  DDBHandle* metadata;
};
static_assert(sizeof(FennlibExtParams) == 32);

// One object's request. `object` points at the URI text (NUL-terminated), the first member of the caller's
// element. The library writes `result` and nothing else.
struct FennlibRequest {
  const char* object;
  uint32_t operation;  // FENNLIB_REQUEST_SET_EXT_PARAMS
  FennlibExtParams* params;
  FennlibError result;
};
static_assert(sizeof(FennlibRequest) == 32);

extern "C" {

XERA_EXPORT FennlibError Fennlib_Init(void);
XERA_EXPORT void Fennlib_Exit(void);

XERA_EXPORT FennlibErrorType Fennlib_GetErrorType(FennlibError error);
// The error's text, valid until the calling thread's next call of this function.
XERA_EXPORT const char* Fennlib_Err2String(FennlibError error);

// The URI prefix of an object kind ("xera://" for FENNLIB_OBJECT_XERA) in memory that the caller gives to
// free(); null for an unknown kind or when memory is short.
XERA_EXPORT char* Fennlib_GetURIPrefix(int kind);

// Carries out each request in list order, writing its result, and waits at most `timeoutMs` milliseconds
// (on the shared clock) for the cluster to take each one. The returned value is the list's own outcome:
// success once every request has a result, or the failure that kept the list from being worked through
// (not initialised, a null list with a count), in which case no result is written.
XERA_EXPORT FennlibError Fennlib_ListSetExtParams(FennlibRequest* requests, uint32_t count,
                                                  int32_t timeoutMs);

// Replaces the object's policy with `policy`, expression text of an attribute list that reads as a
// configuration policy. `flags` and `reserved` must be 0. On failure `messages`, when not null, gets the
// explanation appended (MsgList_ToEnglishString, MsgList_Free).
XERA_EXPORT FennlibError Fennlib_SetPolicy(const char* object, const char* policy, uint32_t flags,
                                           void* reserved, MsgList** messages);

// Dictionaries of text values by text key.

// A new empty dictionary; null when memory is short.
XERA_EXPORT DDBHandle* DDBCreate(void);
// Sets `key` to the formatted text. 0, or an errno value (EINVAL for a null dictionary or key).
[[gnu::format(printf, 3, 4)]] XERA_EXPORT int DDBSet(DDBHandle* db, const char* key, const char* format, ...);
// The value of `key`, valid until the key is set again or the dictionary destroyed; null when absent.
XERA_EXPORT const char* DDBGet(const DDBHandle* db, const char* key);
// Null is ignored.
XERA_EXPORT void DDBDestroy(DDBHandle* db);

}  // extern "C"
