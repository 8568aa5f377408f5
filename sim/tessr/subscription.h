#pragma once

// One device's subscription and the rule by which an entry matches it.

#include <cstdint>
#include <cstring>

#include "order.h"
#include "tessr_protocol.h"

namespace SimTessr {

struct Subscription {
  uint64_t cookie;
  uint64_t number;                                 // unique in the directory, for the outbox's backlog
  uint8_t sentQuery[kTessrQuerySignificantBytes];  // as the device sent it
  TESSRQuery query;                                // with the local-node UUID replaced
  uint32_t backlog;
};

// The five select flags, as a find applies them; an exact revision only without any-revision and
// latest-first.
inline bool Matches(const TESSRQuery& query, const TESSREntryHeader& header) {
  const uint8_t flags = query.flags;
  if ((flags & kTessrQueryAnyOwner) == 0 && !(query.owner == header.owner)) {
    return false;
  }
  if ((flags & kTessrQueryAnyUuid) == 0 && !(query.uuid == header.uuid)) {
    return false;
  }
  if ((flags & kTessrQueryAnyType) == 0 && TypeOf(query.type) != TypeOf(header.type)) {
    return false;
  }
  const bool anyRevision = (flags & (kTessrQueryAnyRevision | kTessrQueryLatestFirst)) != 0;
  return anyRevision || query.revision == header.revision;
}

}  // namespace SimTessr
