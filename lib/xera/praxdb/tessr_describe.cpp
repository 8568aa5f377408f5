/*
 * Renders directory entries, queries and UUIDs as one-line text in fixed local buffers, with both
 * describers going through the UUID formatter, which returns its text by value.
 */
#include "tessr_describe.h"

#include <cstdio>

namespace {

bool Bit(uint8_t flags, uint8_t bit) { return ((flags >> bit) & 1) != 0; }

}  // namespace

PxdbUuidText Pxdb_UuidText(const XeraUuid& uuid) {
  PxdbUuidText text;
  const uint8_t* b = uuid.bytes;
  // 32 digits, 4 hyphens and the NUL fill the 37 bytes exactly.
  std::snprintf(
      text.text, sizeof text.text,
      "%02hhx%02hhx%02hhx%02hhx-%02hhx%02hhx-%02hhx%02hhx-%02hhx%02hhx-%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string Pxdb_DescribeEntry(const TESSREntryHeader* header) {
  char text[160];
  const bool healthy = (header->flags & kTessrEntryHealthy) != 0;
  // The type is masked but the flags are printed raw, so bits beyond the health one stay visible.
  // The temporary UUID texts live until this call ends.
  std::snprintf(text, sizeof text, "u:%s:t:%d:o:%s(Hlth:%s:%d):r:%lu(%p)",
                Pxdb_UuidText(header->uuid).c_str(), header->type & kTessrEntryTypeMask,
                Pxdb_UuidText(header->owner).c_str(), healthy ? "Healthy" : "Unhealthy", header->flags,
                header->revision, static_cast<const void*>(header));
  return text;
}

std::string Pxdb_DescribeQuery(const TESSRQuery* query) {
  char text[160];
  const uint8_t flags = query->flags;
  // Flags of 0x05 end the line as 1:0:1:0:0, lowest bit first.
  std::snprintf(text, sizeof text, "u:%s:t:%d:o:%s:r:%lu:%1d:%1d:%1d:%1d:%1d",
                Pxdb_UuidText(query->uuid).c_str(), query->type & kTessrEntryTypeMask,
                Pxdb_UuidText(query->owner).c_str(), query->revision, Bit(flags, 0), Bit(flags, 1),
                Bit(flags, 2), Bit(flags, 3), Bit(flags, 4));
  return text;
}
