#pragma once

// How the directory device talks to whatever serves it: sequenced packets on a Unix socket at the
// device path. The first message of a connection is a hello naming its role; a device passes the write
// end of its event pipe with it. Then every request is one message (header and payload) and every reply
// one message (header and output), with the arena's memfd attached to a successful MAP_ARENA reply.
// Plain layouts and two framing calls; thread-compatible (one exchange at a time per socket).

#include <sys/types.h>

#include <cstdint>
#include <span>

namespace TessrWire {

inline constexpr uint32_t kMagic = 0x52535354;  // "TSSR"
inline constexpr uint32_t kVersion = 1;

enum class Role : uint32_t {
  kDevice = 1,   // the directory device: operations 1 to 13, events through the pipe it passes
  kControl = 2,  // the simulated host and tests: the control operations of the serving side
};

struct Hello {
  uint32_t magic;
  uint32_t version;
  uint32_t role;
};
static_assert(sizeof(Hello) == 12);

struct HelloReply {
  uint32_t magic;
  uint32_t status;  // 0 when the connection is open
};
static_assert(sizeof(HelloReply) == 8);

struct RequestHeader {
  uint32_t operation;
  uint32_t length;  // of the payload that follows
};
static_assert(sizeof(RequestHeader) == 8);

struct ReplyHeader {
  uint32_t status;
  uint32_t length;  // of the output that follows
};
static_assert(sizeof(ReplyHeader) == 8);

// The control operations with which the host's cluster membership switches the directory on and off, as
// the kernel's cluster module does when the host joins and leaves. No payload; the reply's status is the
// result. The serving side's other control operations are its own.
inline constexpr uint32_t kControlActivate = 0x101;
inline constexpr uint32_t kControlDeactivate = 0x102;

// The output of a successful MAP_ARENA reply, which carries the memfd.
struct ArenaGrant {
  uint64_t size;
};
static_assert(sizeof(ArenaGrant) == 8);

// The largest payload or output of one message. Unix sockets refuse packets above their send buffer.
inline constexpr uint32_t kMaxPayload = 160 * 1024;
inline constexpr uint32_t kMaxMessage = kMaxPayload + sizeof(RequestHeader);

// Sends one packet made of `head` and `body`, with `fd` attached unless it is -1. False with errno.
bool Send(int socket, std::span<const uint8_t> head, std::span<const uint8_t> body, int fd = -1);

// Receives one packet into `buffer`. Its size, 0 when the peer has gone, or -1 with errno (EMSGSIZE for a
// packet longer than the buffer). A descriptor that came with it goes to `fd` (else -1); the caller owns
// it, and any further descriptors are closed.
ssize_t Receive(int socket, std::span<uint8_t> buffer, int* fd);

}  // namespace TessrWire
