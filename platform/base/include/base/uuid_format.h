#pragma once

// A UUID in a printf-style log line: its sixteen bytes in text order, in lower-case hexadecimal, grouped
// 8-4-4-4-12 as XeraUuid::ToString writes them. The format goes into the literal and the arguments after
// it: Log("Added " XERA_UUID_FORMAT "\n", XERA_UUID_ARGS(uuid)).

#define XERA_UUID_FORMAT                                                                           \
  "%02hhx%02hhx%02hhx%02hhx-%02hhx%02hhx-%02hhx%02hhx-%02hhx%02hhx-%02hhx%02hhx%02hhx%02hhx%02hhx" \
  "%02hhx"

#define XERA_UUID_ARGS(uuid)                                                                            \
  (uuid).bytes[0], (uuid).bytes[1], (uuid).bytes[2], (uuid).bytes[3], (uuid).bytes[4], (uuid).bytes[5], \
      (uuid).bytes[6], (uuid).bytes[7], (uuid).bytes[8], (uuid).bytes[9], (uuid).bytes[10],             \
      (uuid).bytes[11], (uuid).bytes[12], (uuid).bytes[13], (uuid).bytes[14], (uuid).bytes[15]
