/*
 * Serves a request and reply protocol on a Unix socket from a thread of its own, with answers that
 * can be made to go wrong. The constructor has the socket listening before it starts the thread,
 * so a client can connect as soon as the object exists. Each complete request is recorded, then
 * answered by the first that applies: a queued answer, the version check, an injected fault, the
 * simulated state. The lock guards the queue and the record, which other threads reach through
 * Queue and Requests. An eventfd ends the thread on destruction.
 */
#include "simdpd/daemon.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/faults.h"
#include "base/root.h"
#include "base/unix_address.h"
#include "status/return_status.h"

namespace SimDpd {
namespace {

// Two 16-bit fields, then two 32-bit ones, in network byte order: magic, version, status (the
// operation in a request) and payload length.
constexpr size_t kHeaderSize = 12;
// Beyond what a client accepts, so that it must refuse the reply unread.
constexpr uint32_t kOversizedLength = 102401;
// A request longer than this is not read.
constexpr uint32_t kMaxRequest = 1 << 20;
constexpr int kBacklog = 16;
constexpr char kBusyText[] = "Busy";
constexpr char kInjectedText[] = "Injected failure";

// Reads errno, so it has to follow the failed call with nothing in between that could change it.
[[noreturn]] void Throw(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address;
  if (!Platform::UnixAddress(path, &address)) {
    Throw(path);
  }
  return address;
}

// A client that has gone is no concern of the daemon's, so a failed write is dropped.
void WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the whole process.
    const ssize_t put = send(fd, bytes, size, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return;
    }
    // send may take only part of the data, so the loop goes on with the rest.
    bytes += put;
    size -= static_cast<size_t>(put);
  }
}

std::array<uint8_t, kHeaderSize> HeaderOf(uint32_t status, uint32_t length) {
  std::array<uint8_t, kHeaderSize> header{};
  const uint16_t magic = htons(1);
  const uint16_t version = htons(1);
  const uint32_t wireStatus = htonl(status);
  const uint32_t wireLength = htonl(length);
  std::memcpy(&header[0], &magic, 2);
  std::memcpy(&header[2], &version, 2);
  std::memcpy(&header[4], &wireStatus, 4);
  std::memcpy(&header[8], &wireLength, 4);
  return header;
}

void Send(int fd, uint32_t status, const std::string& payload) {
  const auto header = HeaderOf(status, static_cast<uint32_t>(payload.size()));
  WriteAll(fd, header.data(), header.size());
  WriteAll(fd, payload.data(), payload.size());
}

void SendMisbehaving(int fd, const Answer& answer) {
  switch (answer.kind) {
    case Misbehaviour::kBusy:
      Send(fd, NUK_BUSY, kBusyText);
      return;
    case Misbehaviour::kShortHeader: {
      const auto header = HeaderOf(answer.status, 0);
      // Sends 6 of the 12 bytes, which cuts the reply in the middle of the status.
      WriteAll(fd, header.data(), header.size() / 2);
      return;
    }
    case Misbehaviour::kShortPayload: {
      // Twice an empty payload's length is still 0, which would make a complete reply. With "{}"
      // the header announces 4 bytes and 2 follow.
      const std::string payload = answer.payload.empty() ? std::string("{}") : answer.payload;
      const auto header = HeaderOf(answer.status, static_cast<uint32_t>(payload.size() * 2));
      WriteAll(fd, header.data(), header.size());
      WriteAll(fd, payload.data(), payload.size());
      return;
    }
    case Misbehaviour::kOversized: {
      const auto header = HeaderOf(answer.status, kOversizedLength);
      WriteAll(fd, header.data(), header.size());
      return;
    }
    // Both send nothing. They differ in Handle, which closes the connection at once for kSilent
    // and keeps it open for kHang.
    case Misbehaviour::kSilent:
    case Misbehaviour::kHang:
      return;
    case Misbehaviour::kScripted:
      Send(fd, answer.status, answer.payload);
      return;
  }
}

}  // namespace

Daemon::Daemon() : Daemon(Platform::ResolvePath(kSocketPath)) {}

Daemon::Daemon(std::string socketPath) : path_(std::move(socketPath)) {
  const sockaddr_un address = AddressOf(path_);
  // A fresh root has no run folder yet.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  listener_.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) {
    Throw("socket");
  }
  // A socket file left by an earlier run would make bind fail with EADDRINUSE.
  unlink(path_.c_str());
  if (bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_.Get(), kBacklog) != 0) {
    Throw(path_);
  }
  wake_.Reset(eventfd(0, EFD_CLOEXEC));
  if (!wake_) {
    Throw("eventfd");
  }
  // Started last, because Serve polls both descriptors and because an exception thrown with the
  // thread running would end the process.
  thread_ = std::thread([this] { Serve(); });
}

Daemon::~Daemon() {
  // Nobody reads the eventfd, so one write keeps it readable: it stops a Receive in progress and
  // then the Serve loop around it. Only after the join is the socket file removed.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = write(wake_.Get(), &one, sizeof one);
  thread_.join();
  unlink(path_.c_str());
}

// Appends count copies. Each is used up by one request, oldest first, whatever its operation.
void Daemon::Queue(const Answer& answer, unsigned count) {
  const std::lock_guard hold(lock_);
  queued_.insert(queued_.end(), count, answer);
}

std::vector<Request> Daemon::Requests() const {
  const std::lock_guard hold(lock_);
  return requests_;
}

// One connection at a time, to its end: the client's exchange is a single request and reply.
void Daemon::Serve() {
  for (;;) {
    std::array<pollfd, 2> polled{{{wake_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}}};
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // Checked before the listener, so a stop wins over waiting clients.
    if (polled[0].revents != 0) {
      return;
    }
    const Platform::UniqueFd connection(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection) {
      Handle(connection.Get());
    }
  }
}

// Fills the whole buffer or returns false, be it for a closed connection, an error or the daemon
// stopping. A size of 0 succeeds at once, as for a request without a payload.
bool Daemon::Receive(int connection, void* data, size_t size) const {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    std::array<pollfd, 2> polled{{{wake_.Get(), POLLIN, 0}, {connection, POLLIN, 0}}};
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (polled[0].revents != 0) {
      return false;
    }
    // Does not block even after poll reported data, because a blocking recv would not notice the
    // eventfd. EAGAIN goes back to poll.
    const ssize_t got = recv(connection, bytes, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

void Daemon::Handle(int connection) {
  std::array<uint8_t, kHeaderSize> header{};
  if (!Receive(connection, header.data(), header.size())) {
    return;
  }
  Request request;
  uint32_t length = 0;
  std::memcpy(&request.magic, &header[0], 2);
  std::memcpy(&request.version, &header[2], 2);
  std::memcpy(&request.operation, &header[4], 4);
  std::memcpy(&length, &header[8], 4);
  request.magic = ntohs(request.magic);
  request.version = ntohs(request.version);
  request.operation = ntohl(request.operation);
  length = ntohl(length);
  // Tested before the resize, so the client's number cannot force a huge allocation. Such a
  // request gets no reply and is not recorded.
  if (length > kMaxRequest) {
    return;
  }
  request.payload.resize(length);
  if (!Receive(connection, request.payload.data(), length)) {
    return;
  }
  std::optional<Answer> misbehaving;
  {
    // Held only to record the request and take one queued answer, not while sending, so a slow
    // client does not block Queue or Requests. Recording comes before the reply: a client that has
    // its answer will find the request in Requests.
    const std::lock_guard hold(lock_);
    requests_.push_back(request);
    if (!queued_.empty()) {
      misbehaving = queued_.front();
      queued_.pop_front();
    }
  }
  if (misbehaving) {
    SendMisbehaving(connection, *misbehaving);
    if (misbehaving->kind == Misbehaviour::kHang) {
      uint8_t ignored = 0;
      // Reads and drops bytes until the client closes or the daemon stops. Other clients wait
      // meanwhile, as connections are served one by one.
      while (Receive(connection, &ignored, 1)) {
      }
    }
    return;
  }
  // Operation 1 is expected with version 2, the others with version 1.
  const uint16_t expectedVersion = request.operation == 1 ? 2 : 1;
  if (request.magic != 1 || request.version != expectedVersion) {
    Send(connection, NUK_BAD_PARAM, "Unsupported message magic or version");
    return;
  }
  // A nonzero code from the fault point, named "dpd." plus the operation's name, becomes the
  // reply's status, and the state never sees the request.
  if (const uint32_t code = Platform::Faults::Pass(std::string("dpd.") + OperationName(request.operation))) {
    Send(connection, code, kInjectedText);
    return;
  }
  const Reply reply = state_.Answer(request.operation, request.payload);
  Send(connection, reply.status, reply.payload);
}

}  // namespace SimDpd
