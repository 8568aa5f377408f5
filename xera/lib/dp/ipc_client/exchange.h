#pragma once

// One request and its reply over the daemon's Unix socket, with the operation's time-out and retries.
//
// A request is a 12-byte header (magic 1, version, operation, payload length; big-endian) and the
// payload. A reply is a 12-byte header (two words not read, status, payload length) and the payload:
// with status 0 a JSON object, or nothing; otherwise the daemon's error text. The daemon is asked again
// only while it answers NUK_BUSY, with waits on the shared clock that double from 1 s up to 10 s, as long
// as the operation's attempts and time-out allow. Each reply must come whole within the time-out, also
// on the shared clock.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "error_text.h"
#include "status/return_status.h"

namespace XeraDp {

enum class Operation : uint32_t {
  kPrepareAdd = 1,
  kCommitAdd = 2,
  kPrepareRemove = 3,
  kCommitRemove = 4,
  kUpdatePolicy = 5,
  kGetProtectionStatus = 7,
  kCancelPrepare = 8,
  kRunGc = 9,
  kSystemCheck = 10,
  kGetStorageUsageThreshold = 11,
  kSetStorageUsageThreshold = 12,
  kSetStorageUsageStatus = 13,
  kRegisterArchivalStorage = 14,
  kUnregisterArchivalStorage = 15,
  kGetDpdHealthConfig = 16,
  kGetGroupCapacity = 17,
  kReconfigure = 18,
};

inline constexpr char kDaemonSocketPath[] = "/var/run/drumel/xeradpd";
// Neither a reply payload nor an error text may be longer.
inline constexpr uint32_t kMaxReplyLength = 102400;

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// A successful reply's payload, NUL-terminated; `text` is null when the daemon sent none.
struct Reply {
  std::unique_ptr<char, FreeDeleter> text;
  uint32_t length = 0;
};

// The daemon's status, or the client's own: NUK_BUSY when the retries are spent, NUK_FAILURE for a
// short transfer, NUK_ECONNRESET for a connection closed before the reply, NUK_LIMIT_EXCEEDED for an
// oversized one, NUK_BAD_PARAM for a payload too long for the header, NUK_NO_MEMORY, and the errno
// status of a failed system call. Every failure sets the error text, except a daemon's failure without
// one. An operation that is not the daemon's stops the process. An empty payload is not sent.
NUK_ReturnStatus Exchange(Operation operation, std::string_view payload, Reply& reply, ErrorText& error);

}  // namespace XeraDp
