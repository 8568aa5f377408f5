#pragma once

// What crosses the directory device: the control request and its payloads, and the event records read
// from the device. Every layout is packed, little-endian and fixed by the kernel interface. Layouts and
// constants only: the directory client, the device and the kernel side all include this.
//
// How the directory answers, beyond the layouts (the client may rely on each point):
// - A payload of another length than its operation's gives NUK_BAD_PARAM; every request but HANDSHAKE
//   gives NUK_NOT_READY before the device's handshake.
// - HANDSHAKE carries kTessrHandshakeFlags and kTessrProtocolVersion; any other pair is refused with
//   NUK_NOT_SUPPORTED, a second handshake with NUK_EALREADY. When the call returns, the status event
//   (type 5) is already waiting on the device.
// - While the directory is inactive every request but HANDSHAKE, UNMAP_ARENA, UNSUBSCRIBE and
//   FIND_ASYNC_ACK gives NUK_SHUTTING_DOWN. MAP_ARENA on a device that has the arena mapped gives
//   NUK_EXISTS; UNMAP_ARENA without it, NUK_NOT_FOUND.
// - Writes: the local-node UUID in the header's UUID or owner stands for this node. A node writes only
//   its own entries: any other owner (zero included) is refused with NUK_NO_ACCESS. The type must be 1
//   to 47, the payload exactly 72 + valueLength bytes and the value at most kTessrMaxValueLength bytes
//   (else NUK_BAD_PARAM). The directory marks every written entry healthy, assigns its revision (unique
//   in the whole directory, rising) and ignores the revision sent. An update of an absent entry adds it;
//   an add of a present one ends with outcome NUK_EXISTS; a delete of an absent one with NUK_NOT_FOUND.
//   An entry is one (owner, type, UUID): an update replaces its previous revision. A full arena ends
//   the write with outcome NUK_NO_RESOURCES. The outcome event's header is the entry as stored (for a
//   delete, the removed entry's header with valueLength 0); a failed write's outcome carries the header
//   as sent, with the local-node UUID replaced. The outcome comes before the notifications that the write
//   causes, on the writer's device too; the arena has changed before either is sent.
// - SUBSCRIBE: the local-node UUID in the query's owner or UUID is replaced by this node's UUID. A
//   cookie that is live on the same device is refused with NUK_EXISTS, query flags above bit 5 with
//   NUK_BAD_PARAM. An accepted subscription's first event is NUK_IS_ENABLED. An entry matches by the query's
//   five select flags as a find does (an exact revision only without AnyRevision and LatestFirst). Add or
//   change: NUK_OK with the new header; removal, or a change that makes it stop matching: NUK_NOT_FOUND with
//   the old header.
// - The extra word of SUBSCRIBE bounds how many entry notifications (NUK_OK and NUK_NOT_FOUND) of that
//   subscription may wait for room on the device; 0 means kTessrDefaultNotificationBacklog. Past the
//   bound they are folded into one NUK_EOVERFLOW in place of the first of them, and later ones are dropped
//   until that event has been delivered. No other event is ever folded or dropped, and requests never
//   wait for room on the device.
// - UNSUBSCRIBE of a live cookie: the query bytes must be those of the SUBSCRIBE (else NUK_BAD_PARAM);
//   the last event for the cookie is NUK_IS_DISABLED. An unknown or ended cookie gives NUK_NOT_FOUND
//   and no event.
// - When the directory goes inactive it sends the status event, then NUK_IS_DISABLED to every
//   subscription of the device in the order they were made, which ends them all, and NUK_SHUTTING_DOWN to
//   every asynchronous find. Closing the device ends its subscriptions and finds without an event.
// - PROMOTE_NODE_VERSION: outcome 0 when the version is at least this node's current one (which it
//   becomes), NUK_BAD_PARAM when lower.
// - NOTIFY_CONFIG_CHANGE: the completion event (type 3) has status 0.
// - FIND_ASYNC: the key is an owner (bytes 0-15, zero for any owner) and an entry UUID (bytes 16-31);
//   key byte 32 is the entry type; the argument is not interpreted. Every matching entry is delivered in
//   the owner index's order as one type-4 event of status 0 with a token; the next comes once that token
//   has been acknowledged (operation 13; an unknown token gives NUK_NOT_FOUND); after the last, an event
//   of status NUK_NOT_FOUND ends the find.

#include <cstddef>
#include <cstdint>

#include "tessr_entry.h"

// The device control call's request code.
inline constexpr unsigned long kTessrRequestCode = 4003;

enum class TESSROperation : uint32_t {
  HANDSHAKE = 1,
  MAP_ARENA = 2,
  UNMAP_ARENA = 3,
  ADD_ENTRY = 4,
  ENTRY_UPDATE = 5,
  ENTRY_DELETE = 6,
  SUBSCRIBE = 7,
  UNSUBSCRIBE = 8,
  GET_SELF_UUID = 9,
  PROMOTE_NODE_VERSION = 10,
  NOTIFY_CONFIG_CHANGE = 11,
  FIND_ASYNC = 12,
  FIND_ASYNC_ACK = 13,
};
inline constexpr uint32_t kTessrLastOperation = 13;

// An operation's name in log lines and fault points; "UNKNOWN" for a number that is none.
constexpr const char* TessrOperationName(uint32_t operation) {
  constexpr const char* kNames[kTessrLastOperation + 1] = {
      "UNKNOWN",
      "HANDSHAKE",
      "MAP_ARENA",
      "UNMAP_ARENA",
      "ADD_ENTRY",
      "ENTRY_UPDATE",
      "ENTRY_DELETE",
      "SUBSCRIBE",
      "UNSUBSCRIBE",
      "GET_SELF_UUID",
      "PROMOTE_NODE_VERSION",
      "NOTIFY_CONFIG_CHANGE",
      "FIND_ASYNC",
      "FIND_ASYNC_ACK",
  };
  return operation <= kTessrLastOperation ? kNames[operation] : kNames[0];
}
constexpr const char* TessrOperationName(TESSROperation operation) {
  return TessrOperationName(static_cast<uint32_t>(operation));
}

// Passed by address to the control call. The client presets status to NUK_NOT_INITIALIZED; the directory
// writes the result there. A negative return of the call is a transport failure (errno tells why).
struct __attribute__((packed)) TESSRRequest {
  uint32_t operation;  // TESSROperation
  uint32_t status;
  uint32_t length;   // of the payload
  uint64_t payload;  // its address in the caller's memory; 0 without one
};
static_assert(sizeof(TESSRRequest) == 20);
static_assert(offsetof(TESSRRequest, operation) == 0);
static_assert(offsetof(TESSRRequest, status) == 4);
static_assert(offsetof(TESSRRequest, length) == 8);
static_assert(offsetof(TESSRRequest, payload) == 12);

// Payloads. Every asynchronous operation's payload starts with the caller's 64-bit cookie, which the
// directory hands back unchanged in that request's events.

inline constexpr uint32_t kTessrHandshakeFlags = 0;
inline constexpr uint32_t kTessrProtocolVersion = 3;
struct __attribute__((packed)) TESSRHandshakePayload {
  uint32_t flags;
  uint32_t version;
};
static_assert(sizeof(TESSRHandshakePayload) == 8);

// The directory fills in where the arena is mapped into the caller; 0 counts as failure.
struct __attribute__((packed)) TESSRMapArenaPayload {
  uint64_t address;
};
static_assert(sizeof(TESSRMapArenaPayload) == 8);

// ADD_ENTRY and ENTRY_UPDATE: the value (header.valueLength bytes) follows. ENTRY_DELETE: no value, and
// valueLength 0.
struct TESSRWritePayload {
  uint64_t cookie;
  TESSREntryHeader header;
};
static_assert(sizeof(TESSRWritePayload) == 72);
static_assert(offsetof(TESSRWritePayload, header) == 8);

// The largest value the directory stores.
inline constexpr uint32_t kTessrMaxValueLength = 128 * 1024;

// SUBSCRIBE and UNSUBSCRIBE (extra word 0).
struct __attribute__((packed)) TESSRSubscribePayload {
  uint64_t cookie;
  uint8_t query[kTessrQuerySignificantBytes];  // bytes 0-47 of a TESSRQuery
  uint32_t extra;
};
static_assert(sizeof(TESSRSubscribePayload) == 60);
static_assert(offsetof(TESSRSubscribePayload, query) == 8);
static_assert(offsetof(TESSRSubscribePayload, extra) == 56);

inline constexpr uint32_t kTessrDefaultNotificationBacklog = 64;

// The directory fills in this node's UUID; all zeros counts as failure.
struct __attribute__((packed)) TESSRSelfUuidPayload {
  uint8_t uuid[16];
};
static_assert(sizeof(TESSRSelfUuidPayload) == 16);

struct __attribute__((packed)) TESSRPromotePayload {
  uint64_t cookie;
  uint32_t version;
};
static_assert(sizeof(TESSRPromotePayload) == 12);

struct __attribute__((packed)) TESSRConfigChangePayload {
  uint64_t cookie;
};
static_assert(sizeof(TESSRConfigChangePayload) == 8);

struct __attribute__((packed)) TESSRFindAsyncPayload {
  uint64_t cookie;
  uint8_t key[32];    // owner (zero: any), then entry UUID
  uint8_t keyByte32;  // the entry type
  uint32_t argument;
};
static_assert(sizeof(TESSRFindAsyncPayload) == 45);
static_assert(offsetof(TESSRFindAsyncPayload, key) == 8);
static_assert(offsetof(TESSRFindAsyncPayload, keyByte32) == 40);
static_assert(offsetof(TESSRFindAsyncPayload, argument) == 41);

struct __attribute__((packed)) TESSRFindAckPayload {
  uint64_t token;
};
static_assert(sizeof(TESSRFindAckPayload) == 8);

// Events: one record per read of the device.
enum class TESSREventType : uint32_t {
  kNotification =
      1,  // of a subscription; status NUK_OK, NUK_NOT_FOUND, NUK_IS_ENABLED, NUK_EOVERFLOW, NUK_IS_DISABLED
  kOutcome = 2,        // of ADD_ENTRY, ENTRY_UPDATE, ENTRY_DELETE or PROMOTE_NODE_VERSION
  kConfigChanged = 3,  // NOTIFY_CONFIG_CHANGE processed
  kFindResult = 4,     // status 0: one entry header; any other status ends the find
  kStatus = 5,         // the directory's status word changed (no cookie)
};

struct TESSREvent {
  uint64_t cookie;
  uint64_t token;  // kFindResult only
  uint32_t type;   // TESSREventType
  uint32_t status;
  union {
    TESSREntryHeader header;  // kNotification (NUK_OK, NUK_NOT_FOUND), kOutcome, kFindResult
    uint32_t statusWord;      // kStatus
  };
};
static_assert(sizeof(TESSREvent) == 88);
static_assert(offsetof(TESSREvent, cookie) == 0);
static_assert(offsetof(TESSREvent, token) == 8);
static_assert(offsetof(TESSREvent, type) == 16);
static_assert(offsetof(TESSREvent, status) == 20);
static_assert(offsetof(TESSREvent, header) == 24);
static_assert(offsetof(TESSREvent, statusWord) == 24);

// The status word. The directory sets only kTessrStatusActive; kTessrStatusArenaMapped is the client's
// own bit, and the directory always sends it clear.
inline constexpr uint32_t kTessrStatusActive = 0x1;
inline constexpr uint32_t kTessrStatusArenaMapped = 0x2;
