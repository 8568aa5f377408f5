/*
 * Runs a single-threaded poll loop that greets connections, answers their requests through the
 * directory and flushes waiting events into device pipes. Run rebuilds its poll set on each pass,
 * then accepts, serves, flushes and at last drops dead connections, in that order. Serve reads one
 * message and hands it to Greet until the connection has been greeted, and to Answer after that; a
 * false result from either ends the connection. Stop works from outside the loop through the
 * atomic flag and the wake descriptor.
 */
#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/unix_address.h"

namespace SimTessr {
namespace {

constexpr int kBacklog = 64;

// A device's pipe: an event that does not fit now waits in the outbox. A reader that has gone takes
// everything, since its device is about to be disconnected.
class PipeSink : public EventSink {
 public:
  explicit PipeSink(int fd) : fd_(fd) {}
  bool Offer(const TESSREvent& event) override {
    ssize_t written;
    do {
      written = write(fd_.Get(), &event, sizeof event);
    } while (written < 0 && errno == EINTR);
    // EPIPE arrives here as an error because Run blocks SIGPIPE, and a full pipe gives EAGAIN
    // because Greet made it non-blocking.
    return written == static_cast<ssize_t>(sizeof event) || (written < 0 && errno != EAGAIN);
  }

 private:
  Platform::UniqueFd fd_;
};

// Reads errno, so it has to follow the failed call before anything else can overwrite it.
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

// True when something answers at the path.
bool Served(const sockaddr_un& address) {
  // A socket file outlives its process, and connecting to one without a listener fails, which
  // tells a stale file from a live server.
  const Platform::UniqueFd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  return probe && connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// The span points into the record, which must outlive it.
template <typename Record>
std::span<const uint8_t> BytesOf(const Record& record) {
  return {reinterpret_cast<const uint8_t*>(&record), sizeof record};
}

bool IsPipe(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

Server::Server(std::string socketPath, const DirectoryOptions& options)
    : path_(std::move(socketPath)), directory_(options), buffer_(TessrWire::kMaxMessage) {
  // Nothing reads this descriptor, so once Stop has written to it, it stays readable and poll
  // cannot sleep again.
  wake_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) {
    Throw("eventfd");
  }
  Listen();
}

Server::~Server() { unlink(path_.c_str()); }

void Server::Listen() {
  const sockaddr_un address = AddressOf(path_);
  listener_.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener_) {
    Throw("socket");
  }
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  if (bind(listener_.Get(), raw, sizeof address) != 0) {
    // EADDRINUSE only says that the file exists. When another server answers there, the
    // constructor throws, and as the destructor then does not run, that server's file stays.
    if (errno != EADDRINUSE || Served(address)) {
      Throw(path_);
    }
    unlink(path_.c_str());
    if (bind(listener_.Get(), raw, sizeof address) != 0) {
      Throw(path_);
    }
  }
  if (listen(listener_.Get(), kBacklog) != 0) {
    Throw(path_);
  }
}

void Server::Stop() {
  // The flag is set before the wake-up, so the loop finds it once the write ends its poll. A Stop
  // before Run makes Run return without polling.
  stopping_.store(true, std::memory_order_release);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = write(wake_.Get(), &one, sizeof one);
}

void Server::Run() {
  // A device whose reader has gone must not kill the process that serves it.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  std::vector<pollfd> polled;
  std::vector<Connection*> polledConnections;
  std::map<int, DeviceId> pipes;
  while (!stopping_.load(std::memory_order_acquire)) {
    // The order fixes the indexes used below: wake, listener, connections from 2, then pipes. With
    // three connections, theirs are polled[2] to polled[4] and the pipes start at polled[5].
    polled = {{wake_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
    polledConnections.clear();
    for (const auto& connection : connections_) {
      polled.push_back({connection->socket.Get(), POLLIN, 0});
      polledConnections.push_back(connection.get());
    }
    pipes.clear();
    // Only pipes with waiting events are watched, since a pipe with room is writable at once and
    // would keep poll from ever sleeping.
    for (const DeviceId device : directory_.Waiting()) {
      for (const auto& connection : connections_) {
        if (connection->device == device) {
          polled.push_back({connection->events, POLLOUT, 0});
          pipes[connection->events] = device;
        }
      }
    }
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      Throw("poll");
    }
    if (polled[1].revents != 0) {
      Accept();
    }
    // Removal waits until the pipes are flushed, because the raw pointers in polledConnections and
    // the device numbers in pipes must stay valid until then.
    std::vector<Connection*> gone;
    for (size_t i = 0; i < polledConnections.size(); ++i) {
      if (polled[2 + i].revents != 0 && !Serve(*polledConnections[i])) {
        gone.push_back(polledConnections[i]);
      }
    }
    for (size_t i = 2 + polledConnections.size(); i < polled.size(); ++i) {
      if (polled[i].revents != 0) {
        directory_.Flush(pipes[polled[i].fd]);
      }
    }
    for (Connection* connection : gone) {
      if (connection->device != 0) {
        directory_.Disconnect(connection->device);
      }
      std::erase_if(connections_, [connection](const auto& c) { return c.get() == connection; });
    }
  }
}

void Server::Accept() {
  // The listener is non-blocking, so this takes all queued peers and ends at the first failed
  // accept. New connections are first polled on the next pass.
  for (;;) {
    Platform::UniqueFd accepted(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!accepted) {
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(accepted);
    connections_.push_back(std::move(connection));
  }
}

bool Server::Serve(Connection& connection) {
  int attached = -1;
  const ssize_t received = TessrWire::Receive(connection.socket.Get(), buffer_, &attached);
  // Owns a received descriptor at once, so that every return closes it unless Greet takes it over.
  // One sent along with a later request is closed here too.
  Platform::UniqueFd unclaimed(attached);
  if (received < 0 && errno == EAGAIN) {
    return true;
  }
  if (received <= 0) {
    return false;
  }
  const std::span<const uint8_t> message(buffer_.data(), static_cast<size_t>(received));
  if (!connection.greeted) {
    return Greet(connection, message, unclaimed.Release());
  }
  return Answer(connection, message);
}

// The first message names the role; a device hands over its pipe with it.
bool Server::Greet(Connection& connection, std::span<const uint8_t> message, int attached) {
  Platform::UniqueFd events(attached);
  TessrWire::Hello hello{};
  if (message.size() == sizeof hello) {
    std::memcpy(&hello, message.data(), sizeof hello);
  }
  const auto role = static_cast<TessrWire::Role>(hello.role);
  const bool device = role == TessrWire::Role::kDevice;
  // The last test demands a descriptor from a device and refuses one from a control connection.
  bool accepted = hello.magic == TessrWire::kMagic && hello.version == TessrWire::kVersion &&
                  (role == TessrWire::Role::kControl || device) && (events.Get() >= 0) == device;
  if (device && accepted) {
    // On a blocking pipe, a slow reader would hold up the one thread that serves everybody.
    accepted = IsPipe(events.Get()) && fcntl(events.Get(), F_SETFL, O_NONBLOCK) == 0;
  }
  const TessrWire::HelloReply reply{TessrWire::kMagic, accepted ? NUK_OK : NUK_BAD_PARAM};
  // A refused peer still gets its reply before the connection goes. A device is registered only
  // after a successful send, so a failed one leaves nothing in the directory to undo.
  if (!TessrWire::Send(connection.socket.Get(), BytesOf(reply), {}) || !accepted) {
    return false;
  }
  connection.greeted = true;
  connection.role = role;
  if (device) {
    // Read before Release empties the owner. From then on the sink closes the descriptor and the
    // connection keeps the bare number for polling.
    connection.events = events.Get();
    connection.device = directory_.Connect(std::make_unique<PipeSink>(events.Release()));
  }
  return true;
}

bool Server::Answer(Connection& connection, std::span<const uint8_t> message) {
  TessrWire::RequestHeader header{};
  Reply reply{NUK_BAD_PARAM, {}, -1};
  if (message.size() >= sizeof header) {
    std::memcpy(&header, message.data(), sizeof header);
    const std::span<const uint8_t> payload = message.subspan(sizeof header);
    // The stated length must match the bytes after the header exactly. Otherwise the peer gets
    // NUK_BAD_PARAM without output, and the connection stays if that reply can be sent.
    if (payload.size() == header.length) {
      reply = connection.role == TessrWire::Role::kDevice
                  ? directory_.DeviceRequest(connection.device, header.operation, payload)
                  : directory_.ControlRequest(header.operation, payload);
    }
  }
  const TessrWire::ReplyHeader answer{reply.status, static_cast<uint32_t>(reply.output.size())};
  return TessrWire::Send(connection.socket.Get(), BytesOf(answer), reply.output, reply.attachedFd);
}

}  // namespace SimTessr
