#include "exchange.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/root.h"
#include "base/unique_fd.h"
#include "pendra/log.h"

namespace XeraDp {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint16_t kMagic = 1;
constexpr size_t kHeaderSize = 12;
constexpr milliseconds kFirstDelay{500};
constexpr milliseconds kLongestDelay{10000};
// Between connection tries while the socket file does not exist.
constexpr seconds kConnectWait{1};
// A receive waits on the shared clock, which a test may move, so it looks at the clock at least this often.
constexpr milliseconds kReceiveCheck{100};

struct Settings {
  seconds timeout;
  uint32_t attempts;  // also the connection tries
};

constexpr Settings kLong{seconds(1800), 20};
constexpr Settings kReconfigureSettings{seconds(1800), 720};
constexpr Settings kShortRetried{seconds(10), 20};
constexpr Settings kShortOnce{seconds(10), 1};

Settings SettingsOf(Operation operation) {
  switch (static_cast<uint32_t>(operation)) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
    case 9:
      return kLong;
    case 18:
      return kReconfigureSettings;
    case 11:
    case 12:
      return kShortRetried;
    case 6:
    case 7:
    case 10:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
      return kShortOnce;
    default:
      Verify(false);
      return kShortOnce;
  }
}

uint16_t VersionOf(Operation operation) { return operation == Operation::kPrepareAdd ? 2 : 1; }

std::array<uint8_t, kHeaderSize> RequestHeader(Operation operation, uint32_t length) {
  std::array<uint8_t, kHeaderSize> header{};
  const uint16_t magic = htons(kMagic);
  const uint16_t version = htons(VersionOf(operation));
  const uint32_t wireOperation = htonl(static_cast<uint32_t>(operation));
  const uint32_t wireLength = htonl(length);
  std::memcpy(&header[0], &magic, sizeof magic);
  std::memcpy(&header[2], &version, sizeof version);
  std::memcpy(&header[4], &wireOperation, sizeof wireOperation);
  std::memcpy(&header[8], &wireLength, sizeof wireLength);
  return header;
}

uint32_t Word(const std::array<uint8_t, kHeaderSize>& header, size_t offset) {
  uint32_t word = 0;
  std::memcpy(&word, &header[offset], sizeof word);
  return ntohl(word);
}

NUK_ReturnStatus SystemFailure(ErrorText& error, const char* format, int number) {
  error.Set(format, std::strerror(number));
  return NUK_StatusFromErrno(number);
}

// A socket connected to the daemon. While the socket file is missing it tries again once a second, up to
// `tries` times in all.
NUK_ReturnStatus Connect(const Settings& settings, Platform::UniqueFd& connection, ErrorText& error) {
  const std::string path = Platform::ResolvePath(kDaemonSocketPath);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const bool fits = path.size() < sizeof address.sun_path;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  for (uint32_t tries = 1;; ++tries) {
    connection.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection) {
      return SystemFailure(error, "Error creating socket: %s ", errno);
    }
    int failure = ENAMETOOLONG;
    if (fits) {
      if (connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return NUK_OK;
      }
      failure = errno;
    }
    if (failure != ENOENT || tries >= settings.attempts) {
      connection.Reset();
      error.Set("Connect error: '%s'. Number of connection attempts: '%d' ", std::strerror(failure),
                static_cast<int>(tries));
      return NUK_StatusFromErrno(failure);
    }
    connection.Reset();
    Platform::Clock::SleepFor(kConnectWait);
  }
}

// False with errno set when a send fails. A daemon that has closed its end gives EPIPE, not SIGPIPE.
bool SendAll(int connection, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t sent = send(connection, bytes, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Until the connection has bytes or has ended: false with errno set when the poll fails, or with EAGAIN
// once `deadline` has passed on the shared clock.
bool WaitReadable(int connection, Platform::Clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - Platform::Clock::now();
    if (left <= Platform::Clock::duration::zero()) {
      errno = EAGAIN;
      return false;
    }
    const milliseconds wait = std::min(std::chrono::ceil<milliseconds>(left), kReceiveCheck);
    pollfd polled{connection, POLLIN, 0};
    const int ready = poll(&polled, 1, static_cast<int>(wait.count()));
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

// The bytes received before the stream ended, or -1 with errno set when a receive failed first, as it
// does with EAGAIN once `deadline` has passed.
ssize_t ReceiveAll(int connection, void* data, size_t size, Platform::Clock::time_point deadline) {
  auto* bytes = static_cast<uint8_t*>(data);
  size_t received = 0;
  while (received < size) {
    ssize_t got = -1;
    if (WaitReadable(connection, deadline)) {
      got = recv(connection, bytes + received, size - received, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
    }
    if (got < 0) {
      return received == 0 ? -1 : static_cast<ssize_t>(received);
    }
    if (got == 0) {
      break;
    }
    received += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(received);
}

NUK_ReturnStatus SendRequest(int connection, Operation operation, std::string_view payload,
                             ErrorText& error) {
  const auto header = RequestHeader(operation, static_cast<uint32_t>(payload.size()));
  if (!SendAll(connection, header.data(), header.size())) {
    return SystemFailure(error, "Error sending IPC message header: %s ", errno);
  }
  if (!payload.empty() && !SendAll(connection, payload.data(), payload.size())) {
    return SystemFailure(error, "Error sending IPC message payload: %s ", errno);
  }
  return NUK_OK;
}

// The payload of `length` bytes, with a terminator after it.
NUK_ReturnStatus ReceivePayload(int connection, Platform::Clock::time_point deadline, uint32_t length,
                                std::unique_ptr<char, FreeDeleter>& payload, ErrorText& error) {
  payload.reset(static_cast<char*>(std::malloc(size_t{length} + 1)));
  if (!payload) {
    error.Set("Error allocating memory for response: %s ", std::strerror(ENOMEM));
    return NUK_NO_MEMORY;
  }
  const ssize_t got = ReceiveAll(connection, payload.get(), length, deadline);
  if (got < 0) {
    return SystemFailure(error, "Error receiving the response payload: %s ", errno);
  }
  if (got == 0 && length > 0) {
    error.Set("Error: IPC response payload not received");
    return NUK_ECONNRESET;
  }
  if (static_cast<size_t>(got) < length) {
    error.Set("Error: Unable to receive full IPC response payload. Received '%zd' of '%d' bytes", got,
              static_cast<int>(length));
    return NUK_FAILURE;
  }
  payload.get()[length] = '\0';
  return NUK_OK;
}

// The whole reply within the operation's time-out.
NUK_ReturnStatus ReceiveReply(int connection, const Settings& settings, Reply& reply, ErrorText& error) {
  const Platform::Clock::time_point deadline = Platform::Clock::now() + settings.timeout;
  std::array<uint8_t, kHeaderSize> header{};
  const ssize_t got = ReceiveAll(connection, header.data(), header.size(), deadline);
  if (got < 0) {
    return SystemFailure(error, "Error receiving IPC message header: %s ", errno);
  }
  if (got == 0) {
    error.Set("Error: IPC response header not received");
    return NUK_ECONNRESET;
  }
  if (static_cast<size_t>(got) < header.size()) {
    error.Set("Error: Unable to receive full IPC response header. Received '%zd' of '%d' bytes.", got,
              static_cast<int>(header.size()));
    return NUK_FAILURE;
  }
  const uint32_t status = Word(header, 4);
  const uint32_t length = Word(header, 8);
  if (length == 0) {
    // A failure without a text leaves the error text null.
    return status;
  }
  if (length > kMaxReplyLength) {
    error.Set("The response payload size '%d' is more than the maximum allowed size of '%d'",
              static_cast<int>(length), static_cast<int>(kMaxReplyLength));
    return NUK_LIMIT_EXCEEDED;
  }
  std::unique_ptr<char, FreeDeleter> payload;
  if (const NUK_ReturnStatus received = ReceivePayload(connection, deadline, length, payload, error);
      received != NUK_OK) {
    return received;
  }
  if (status != NUK_OK) {
    error.Adopt(payload.release());
    return status;
  }
  reply.text = std::move(payload);
  reply.length = length;
  return NUK_OK;
}

NUK_ReturnStatus ExchangeOnce(const Settings& settings, Operation operation, std::string_view payload,
                              Reply& reply, ErrorText& error) {
  Platform::UniqueFd connection;
  NUK_ReturnStatus status = Connect(settings, connection, error);
  if (status == NUK_OK) {
    status = SendRequest(connection.Get(), operation, payload, error);
  }
  if (status == NUK_OK) {
    status = ReceiveReply(connection.Get(), settings, reply, error);
  }
  return status;
}

}  // namespace

NUK_ReturnStatus Exchange(Operation operation, std::string_view payload, Reply& reply, ErrorText& error) {
  const Settings settings = SettingsOf(operation);
  // The header counts the payload in 32 bits.
  if (payload.size() > UINT32_MAX) {
    error.Set("The request payload size '%zu' is more than the maximum allowed size of '%u'", payload.size(),
              UINT32_MAX);
    return NUK_BAD_PARAM;
  }
  const auto start = Platform::Clock::now();
  milliseconds delay = kFirstDelay;
  for (uint32_t attempt = 1;; ++attempt) {
    const NUK_ReturnStatus status = ExchangeOnce(settings, operation, payload, reply, error);
    if (status != NUK_BUSY || attempt >= settings.attempts) {
      return status;
    }
    delay = std::min(2 * delay, kLongestDelay);
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Platform::Clock::now() - start);
    if (elapsed + delay >= settings.timeout) {
      return NUK_BUSY;
    }
    error.Clear();
    Platform::Clock::SleepFor(delay);
  }
}

}  // namespace XeraDp
