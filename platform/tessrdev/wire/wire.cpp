/*
 * Frames one message as one packet in each direction, with an optional descriptor carried as
 * SCM_RIGHTS control data. Sending joins header and body without copying them together. Receiving
 * hands over at most one descriptor and closes the rest, and a packet that did not fit is reported
 * as an error, not as a shortened message.
 */
#include "tessrdev/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TessrWire {
namespace {

constexpr size_t kMaxAttached = 4;

// The header member gives the byte buffer the alignment that the CMSG macros rely on.
union Control {
  cmsghdr header;
  char bytes[CMSG_SPACE(sizeof(int) * kMaxAttached)];
};

void CloseAll(const int* fds, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    close(fds[i]);
  }
}

}  // namespace

bool Send(int socket, std::span<const uint8_t> head, std::span<const uint8_t> body, int fd) {
  iovec parts[2] = {{const_cast<uint8_t*>(head.data()), head.size()},
                    {const_cast<uint8_t*>(body.data()), body.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = body.empty() ? 1 : 2;
  Control control{};
  if (fd >= 0) {
    message.msg_control = control.bytes;
    message.msg_controllen = CMSG_SPACE(sizeof(int));
    cmsghdr* attached = CMSG_FIRSTHDR(&message);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(attached), &fd, sizeof fd);
  }
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error where SIGPIPE would end the process
    // by default.
    sent = sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(head.size() + body.size());
}

ssize_t Receive(int socket, std::span<uint8_t> buffer, int* fd) {
  *fd = -1;
  iovec part{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  Control control{};
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  ssize_t received;
  do {
    received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  for (cmsghdr* attached = CMSG_FIRSTHDR(&message); attached != nullptr;
       attached = CMSG_NXTHDR(&message, attached)) {
    if (attached->cmsg_level != SOL_SOCKET || attached->cmsg_type != SCM_RIGHTS) {
      continue;
    }
    int fds[kMaxAttached];
    // The length includes the control header, so that is subtracted first: 8 bytes of data are two
    // descriptors.
    const size_t count = (attached->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    std::memcpy(fds, CMSG_DATA(attached), count * sizeof(int));
    if (*fd < 0 && count > 0) {
      *fd = fds[0];
      CloseAll(fds + 1, count - 1);
    } else {
      CloseAll(fds, count);
    }
  }
  // The descriptor is closed here because a caller that gets -1 has nothing to own.
  if (received >= 0 && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
    errno = EMSGSIZE;
    return -1;
  }
  return received;
}

}  // namespace TessrWire
