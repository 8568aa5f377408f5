// Finds: one entry, the next one, a whole entry and every entry, all searched in the mapped arena.

#include <cstring>

#include "arena_reader.h"
#include "context.h"
#include "xera_expr_marshal.h"

namespace {

bool Has(const TESSRQuery& query, uint8_t flag) { return (query.flags & flag) != 0; }

bool IsHidden(const TESSREntryHeader& header) {
  return (header.type & kTessrEntryStateFlag) != 0 && header.state >= kTessrHiddenState;
}

// The local-node UUID stands for this node; each wildcard starts from the first place it can take.
void StartQuery(TESSRQuery* query, const XeraUuid& self) {
  if (query->owner == kTessrLocalNodeUuid) {
    query->owner = self;
  }
  if (query->uuid == kTessrLocalNodeUuid) {
    query->uuid = self;
  }
  if (Has(*query, kTessrQueryAnyRevision | kTessrQueryLatestFirst)) {
    query->revision = kTessrRevisionNewest;
  }
  if (Has(*query, kTessrQueryAnyUuid)) {
    query->uuid = XeraUuid{};
  }
  if (Has(*query, kTessrQueryAnyType)) {
    query->type = 0;
  }
  if (Has(*query, kTessrQueryAnyOwner)) {
    query->owner = XeraUuid{};
  }
}

// Steps past the result that the query holds: an older revision, the next UUID, or the next type.
bool AdvanceQuery(TESSRQuery* query) {
  using TessrArenaReader::OrderedUuid;
  const bool latestFirst = Has(*query, kTessrQueryLatestFirst);
  if (latestFirst && query->revision != 0) {
    query->revision--;
    return true;
  }
  OrderedUuid uuid = OrderedUuid::Of(query->uuid);
  if (Has(*query, kTessrQueryAnyUuid) && uuid.high != UINT64_MAX && uuid.low != UINT64_MAX) {
    uuid.low++;
    uuid.Store(&query->uuid);
    if (latestFirst) {
      query->revision = kTessrRevisionNewest;
    }
    return true;
  }
  const uint8_t type = query->type & kTessrEntryTypeMask;
  if (Has(*query, kTessrQueryAnyType) && type < kTessrLastEntryType) {
    query->type = static_cast<uint8_t>((query->type & ~kTessrEntryTypeMask) | (type + 1));
    if (Has(*query, kTessrQueryAnyUuid)) {
      query->uuid = XeraUuid{};
    }
    if (latestFirst) {
      query->revision = kTessrRevisionNewest;
    }
    return true;
  }
  return false;
}

NUK_ReturnStatus Find(TESSRContext* context, TessrArenaSide side, TESSRQuery* query, uint32_t flags,
                      void* buffer, uint32_t length) {
  if (context == nullptr || query == nullptr || (flags & ~kTessrFindFlags) != 0 ||
      (buffer != nullptr && length < sizeof(TESSREntryHeader))) {
    return NUK_BAD_PARAM;
  }
  const TessrArenaRead read(context);
  if (read.Status() != NUK_OK) {
    return read.Status();
  }
  if ((flags & kTessrFindNext) == 0) {
    StartQuery(query, read.SelfUuid());
  } else if (!AdvanceQuery(query)) {
    return NUK_NOT_FOUND;
  }
  TESSREntryHeader privateBuffer;
  if (buffer == nullptr) {
    buffer = &privateBuffer;
    length = sizeof privateBuffer;
  }
  NUK_ReturnStatus status = TessrArena_Lookup(&read.Arena(), side, query, buffer, length);
  if ((flags & kTessrFindIncludeHidden) != 0) {
    return status;
  }
  while (status == NUK_OK && IsHidden(*static_cast<const TESSREntryHeader*>(buffer))) {
    if (!AdvanceQuery(query)) {
      return NUK_NOT_FOUND;
    }
    status = TessrArena_Lookup(&read.Arena(), side, query, buffer, length);
  }
  return status;
}

bool UsableAllocator(const XeraExprAllocator* allocator) {
  return allocator != nullptr && allocator->allocate != nullptr && allocator->free != nullptr;
}

}  // namespace

NUK_ReturnStatus TESSRMI_FindEntry(TESSRContext* context, TESSRQuery* query, uint32_t flags, void* buffer,
                                   uint32_t length) {
  return Find(context, TessrArenaSide::kLocal, query, flags, buffer, length);
}

NUK_ReturnStatus TESSR_FindEntry(TESSRQuery* query, uint32_t flags, void* buffer, uint32_t length) {
  return Find(TessrProcessContext(), TessrArenaSide::kLocal, query, flags, buffer, length);
}

NUK_ReturnStatus TESSR_FindEntryRF(TESSRQuery* query, uint32_t flags, void* buffer, uint32_t length) {
  return Find(TessrProcessContext(), TessrArenaSide::kRemote, query, flags, buffer, length);
}

NUK_ReturnStatus TESSR_FindFullEntryByHeader(const TESSREntryHeader* header, uint32_t flags,
                                             const XeraExprAllocator* allocator, uint8_t latestRevision,
                                             TESSREntryHeader** entry) {
  if (header == nullptr || !UsableAllocator(allocator) || entry == nullptr || (flags & kTessrFindNext) != 0) {
    return NUK_BAD_PARAM;
  }
  TESSRQuery query{};
  query.owner = header->owner;
  query.uuid = header->uuid;
  query.type = header->type;
  // Any revision: the find starts it at the newest.
  query.revision = latestRevision == 1 ? 0 : header->revision;
  query.flags = latestRevision == 1 ? kTessrQueryAnyRevision : 0;

  // The value may grow between the finds; then again with the size that the last one showed.
  uint64_t size = sizeof(TESSREntryHeader) + uint64_t{header->valueLength};
  for (;;) {
    if (size > UINT32_MAX) {
      return NUK_NO_MEMORY;
    }
    auto* buffer = static_cast<TESSREntryHeader*>(allocator->Allocate(size));
    if (buffer == nullptr) {
      return NUK_NO_MEMORY;
    }
    if (NUK_ReturnStatus status = TESSR_FindEntry(&query, flags, buffer, static_cast<uint32_t>(size));
        status != NUK_OK) {
      allocator->Free(buffer);
      return status;
    }
    const uint64_t needed = sizeof(TESSREntryHeader) + uint64_t{buffer->valueLength};
    if (size >= needed) {
      *entry = buffer;
      return NUK_OK;
    }
    allocator->Free(buffer);
    size = needed;
  }
}

NUK_ReturnStatus TESSR_FindFullEntryByQuery(TESSRQuery* query, uint32_t flags,
                                            const XeraExprAllocator* allocator, TESSREntryHeader** entry) {
  // The next flag applies to the find; the fetch of the found entry goes without it.
  if (query == nullptr || !UsableAllocator(allocator) || entry == nullptr) {
    return NUK_BAD_PARAM;
  }
  const uint8_t queryFlags = query->flags;
  TESSREntryHeader found;
  if (NUK_ReturnStatus status = TESSR_FindEntry(query, flags, &found, sizeof found); status != NUK_OK) {
    return status;
  }
  const bool newest = (queryFlags & (kTessrQueryAnyRevision | kTessrQueryLatestFirst)) != 0;
  return TESSR_FindFullEntryByHeader(&found, flags & ~kTessrFindNext, allocator, newest ? 1 : 0, entry);
}

NUK_ReturnStatus TESSR_ForEachEntry(TESSRQuery* query, TESSRForEachCallback callback, void* callbackContext,
                                    uint32_t reserved, void* buffer, uint32_t length) {
  if (callback == nullptr || reserved != 0) {
    return NUK_BAD_PARAM;
  }
  TESSREntryHeader privateBuffer;
  if (buffer == nullptr) {
    buffer = &privateBuffer;
    length = sizeof privateBuffer;
  }
  NUK_ReturnStatus status = TESSR_FindEntry(query, 0, buffer, length);
  while (status == NUK_OK) {
    if (NUK_ReturnStatus stop = callback(callbackContext, buffer, length, 0); stop != NUK_OK) {
      return stop;
    }
    status = TESSR_FindEntry(query, kTessrFindNext, buffer, length);
  }
  return status == NUK_NOT_FOUND ? NUK_OK : status;
}

NUK_ReturnStatus TESSRMI_GetSelfUUID(TESSRContext* context, XeraUuid* uuid) {
  if (context == nullptr || uuid == nullptr) {
    return NUK_BAD_PARAM;
  }
  const TessrArenaRead read(context);
  if (read.Status() != NUK_OK) {
    return read.Status();
  }
  *uuid = read.SelfUuid();
  return NUK_OK;
}

NUK_ReturnStatus TESSR_GetSelfUUID(XeraUuid* uuid) {
  return TESSRMI_GetSelfUUID(TessrProcessContext(), uuid);
}
