#pragma once

// The client's own records of what it asked the directory for. Each lives in one list of its context and
// its address is the cookie of its requests, so an event finds it by that address. The lists are
// intrusive, so dispatching an event allocates nothing.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "tessr_lib.h"
#include "tessr_protocol.h"
#include "xera_list.h"

template <typename Record>
Record* TessrRecordOf(XeraListLinks* links) {
  static_assert(std::is_standard_layout_v<Record> && offsetof(Record, links) == 0);
  return reinterpret_cast<Record*>(links);
}

template <typename Record>
uint64_t TessrCookieOf(const Record* record) {
  return reinterpret_cast<uintptr_t>(record);
}

// The record in `list` whose cookie this is, or null.
template <typename Record>
Record* TessrFindByCookie(XeraListLinks* list, uint64_t cookie) {
  for (XeraListLinks* link = list->next; link != list; link = link->next) {
    if (TessrCookieOf(TessrRecordOf<Record>(link)) == cookie) {
      return TessrRecordOf<Record>(link);
    }
  }
  return nullptr;
}

struct TessrSubscription {
  XeraListLinks links;
  bool active;                         // from the subscription until its unsubscription
  TESSRQuery query;                    // bytes 0 to 47 of the caller's; the rest zero
  TESSRSubscriptionCallback callback;  // null once a wait has detached from it
  void* callbackContext;
  uint32_t callbacksRunning;  // calls under way outside the lock
};

enum class TessrPendingKind { kWrite, kPromote };

// An accepted write or promote, until its outcome.
struct TessrPending {
  XeraListLinks links;
  TessrPendingKind kind;
  TESSROperation operation;
  TESSRWriteCallback writeCallback;
  TESSRRequestCallback requestCallback;
  void* callbackContext;
  // Which entry a write concerns.
  XeraUuid uuid;
  uint8_t type;  // low seven bits
  uint64_t revision;
  // With a write callback: what the callback gets. A delete hands over its own copy of the header; an
  // add or update the caller's entry itself.
  TESSREntryHeader headerCopy;
  TESSREntryHeader* entry;
  uint32_t entryLength;
};

struct TessrFind {
  XeraListLinks links;
  uint8_t key[sizeof(TESSRFindAsyncPayload::key)];
  uint8_t keyByte32;
  uint32_t argument;
  TESSRFindCallback callback;
  void* callbackContext;
};

struct TessrConfigChange {
  XeraListLinks links;
  TESSRRequestCallback callback;
  void* callbackContext;
};

struct TessrStatusCallbackRecord {
  XeraListLinks links;
  TESSRStatusCallback callback;
  void* callbackContext;
};

// A blocking wait in flight on a context. A shutdown of the context releases it first, since it stays
// in flight until it returns.
struct TessrWaiter {
  XeraListLinks links;
  void (*release)(void* wait);
  void* wait;
};
