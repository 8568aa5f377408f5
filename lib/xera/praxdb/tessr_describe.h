#pragma once

// How log lines name directory entries, queries and UUIDs.

#include <cstdint>
#include <string>

#include "base/uuid.h"
#include "tessr_entry.h"

// The sixteen bytes in order as lower-case hexadecimal, grouped 8-4-4-4-12.
struct PxdbUuidText {
  char text[37];
  const char* c_str() const { return text; }
};
PxdbUuidText Pxdb_UuidText(const XeraUuid& uuid);

// "u:<uuid>:t:<type>:o:<owner>(Hlth:<Healthy|Unhealthy>:<flags>):r:<revision>(<address>)"
std::string Pxdb_DescribeEntry(const TESSREntryHeader* header);
// "u:<uuid>:t:<type>:o:<owner>:r:<revision>:<flag bits 0 to 4>"
std::string Pxdb_DescribeQuery(const TESSRQuery* query);
