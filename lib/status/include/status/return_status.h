#pragma once

#include <cstddef>
#include <cstdint>

#include "base/export.h"

// The kernel's status space, which our function libraries use for their own results too.
using NUK_ReturnStatus = uint32_t;

// A failure is this base plus its row in returnStatusStrs.
inline constexpr NUK_ReturnStatus kNukFailureBase = 0x0BAD0000;
// A failed system call is this base plus its errno.
inline constexpr NUK_ReturnStatus kNukErrnoBase = 0x2BAD0000;

inline constexpr NUK_ReturnStatus NUK_OK = 0;
inline constexpr NUK_ReturnStatus NUK_FAILURE = 0x0BAD0001;
inline constexpr NUK_ReturnStatus NUK_WOULD_BLOCK = 0x0BAD0002;
inline constexpr NUK_ReturnStatus NUK_NOT_FOUND = 0x0BAD0003;
inline constexpr NUK_ReturnStatus NUK_BUSY = 0x0BAD0004;
inline constexpr NUK_ReturnStatus NUK_EXISTS = 0x0BAD0005;
inline constexpr NUK_ReturnStatus NUK_LIMIT_EXCEEDED = 0x0BAD0006;
inline constexpr NUK_ReturnStatus NUK_BAD_PARAM = 0x0BAD0007;
inline constexpr NUK_ReturnStatus NUK_IO_ERROR = 0x0BAD000A;
inline constexpr NUK_ReturnStatus NUK_NO_MEMORY = 0x0BAD0014;
inline constexpr NUK_ReturnStatus NUK_NO_RESOURCES = 0x0BAD0017;
inline constexpr NUK_ReturnStatus NUK_NOT_SUPPORTED = 0x0BAD0020;
inline constexpr NUK_ReturnStatus NUK_TIMEOUT = 0x0BAD0021;
inline constexpr NUK_ReturnStatus NUK_IS_ENABLED = 0x0BAD002F;
inline constexpr NUK_ReturnStatus NUK_IS_DISABLED = 0x0BAD0030;
inline constexpr NUK_ReturnStatus NUK_NOT_INITIALIZED = 0x0BAD0031;
inline constexpr NUK_ReturnStatus NUK_NOT_READY = 0x0BAD0039;
inline constexpr NUK_ReturnStatus NUK_ECONNRESET = 0x0BAD004B;
inline constexpr NUK_ReturnStatus NUK_NO_ACCESS = 0x0BAD005A;
inline constexpr NUK_ReturnStatus NUK_NOT_PERMITTED = 0x0BAD005B;
inline constexpr NUK_ReturnStatus NUK_BAD_PARAM_COUNT = 0x0BAD0083;
inline constexpr NUK_ReturnStatus NUK_EINPROGRESS = 0x0BAD0088;
inline constexpr NUK_ReturnStatus NUK_EALREADY = 0x0BAD00DA;
inline constexpr NUK_ReturnStatus NUK_BUF_TOO_SMALL = 0x0BAD00DB;
inline constexpr NUK_ReturnStatus NUK_ABORTED = 0x0BAD00E0;
inline constexpr NUK_ReturnStatus NUK_EOPNOTSUPP = 0x0BAD0105;
inline constexpr NUK_ReturnStatus NUK_EOVERFLOW = 0x0BAD0113;
inline constexpr NUK_ReturnStatus NUK_SHUTTING_DOWN = 0x0BAD012B;
inline constexpr NUK_ReturnStatus NUK_IGNORE = 0x0BAD014B;

constexpr NUK_ReturnStatus NUK_StatusFromErrno(int error) {
  return kNukErrnoBase + static_cast<uint32_t>(error);
}

inline constexpr size_t kReturnStatusCount = 355;

extern "C" {

// Row n is the message of status kNukFailureBase + n. Other programs index it directly, so its
// length and order are fixed.
XERA_EXPORT extern const char* const returnStatusStrs[kReturnStatusCount];

// The constant message of any status; never null, and safe on any thread. The health library
// leaves this symbol undefined: the program or module that loads it supplies it.
XERA_EXPORT const char* NUK_ReturnStatusToString(NUK_ReturnStatus status);

}  // extern "C"
