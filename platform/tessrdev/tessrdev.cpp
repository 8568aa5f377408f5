/*
 * Carries the calls on a directory descriptor over a Unix socket to the process that serves the
 * path. An open connects, creates the event pipe, passes its write end along with the hello and
 * returns the read end, which is also the key under which the device is kept. A control call looks
 * the device up by that key, takes its lock, and runs one request and reply before it writes
 * results back to the caller. A close removes the device from the table first and then waits for
 * that lock. Activation uses a short connection of its own in the control role and never enters
 * the table.
 */
#include "tessrdev/tessrdev.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/faults.h"
#include "base/root.h"
#include "base/unique_fd.h"
#include "base/unix_address.h"
#include "status/return_status.h"
#include "tessr_protocol.h"
#include "tessrdev/wire.h"

namespace {

// The directory's replies carry at most a UUID or an arena grant besides their header.
constexpr size_t kLargestReply = 256;

// One open device. Its lock makes each request and reply one exchange, and lets Close wait for one under
// way.
struct Device {
  std::mutex exchange;
  // Empty once the device is closed, which is how a control call that was waiting for the lock
  // learns of it.
  Platform::UniqueFd socket;
  Platform::UniqueFd eventsWriteEnd;  // kept open so that the read end never reports hang-up
  void* arena = nullptr;
  size_t arenaSize = 0;

  void Unmap() {
    if (arena != nullptr) {
      munmap(arena, arenaSize);
      arena = nullptr;
      arenaSize = 0;
    }
  }
};

// The table's lock covers only the lookup, never an exchange, so a slow reply on one descriptor
// does not hold up the others. Shared ownership keeps a device alive for a call that found it just
// before a close took it out.
class Devices {
 public:
  void Add(int fd, std::shared_ptr<Device> device) {
    const std::lock_guard lock(mutex_);
    // Assignment replaces an entry left under the same number, as happens when a descriptor was
    // closed with plain close(2) and the kernel hands its number out again.
    devices_[fd] = std::move(device);
  }
  std::shared_ptr<Device> Find(int fd) {
    const std::lock_guard lock(mutex_);
    const auto found = devices_.find(fd);
    return found == devices_.end() ? nullptr : found->second;
  }
  // Lookup and removal happen under one lock, so of two closes of the same descriptor only one
  // gets the device and the other sees null.
  std::shared_ptr<Device> Take(int fd) {
    const std::lock_guard lock(mutex_);
    const auto found = devices_.find(fd);
    if (found == devices_.end()) {
      return nullptr;
    }
    auto device = std::move(found->second);
    devices_.erase(found);
    return device;
  }

 private:
  std::mutex mutex_;
  std::map<int, std::shared_ptr<Device>> devices_;
};

// Never destroyed: descriptors may still be closed while the process exits.
Devices& AllDevices() {
  static auto& devices = *new Devices;
  return devices;
}

int Fail(int error) {
  errno = error;
  return -1;
}

// A fired fault point fails the call with its code as errno.
bool Faulted(const std::string& point) {
  const uint32_t code = Platform::Faults::Pass(point);
  if (code != 0) {
    errno = static_cast<int>(code);
    return true;
  }
  return false;
}

bool Connect(int socket, const std::string& path) {
  sockaddr_un address;
  if (!Platform::UnixAddress(path, &address)) {
    return false;
  }
  int result;
  do {
    result = connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result < 0 && errno == EINTR);
  return result == 0;
}

// The span points into the record, which must therefore outlive the send. Records travel exactly
// as they lie in memory.
template <typename Record>
std::span<const uint8_t> BytesOf(const Record& record) {
  return {reinterpret_cast<const uint8_t*>(&record), sizeof record};
}

// The hello that opens the connection as a device and hands over the write end of the event pipe.
bool Greet(int socket, int eventsWriteEnd) {
  const TessrWire::Hello hello{TessrWire::kMagic, TessrWire::kVersion,
                               static_cast<uint32_t>(TessrWire::Role::kDevice)};
  // The kernel gives the receiver a duplicate, so the write end stays open on this side too.
  if (!TessrWire::Send(socket, BytesOf(hello), {}, eventsWriteEnd)) {
    return false;
  }
  TessrWire::HelloReply reply{};
  int ignored = -1;
  const ssize_t received =
      TessrWire::Receive(socket, {reinterpret_cast<uint8_t*>(&reply), sizeof reply}, &ignored);
  // Owns any descriptor that came with the reply, so that it is closed on every return.
  Platform::UniqueFd unexpected(ignored);
  if (received != static_cast<ssize_t>(sizeof reply) || reply.magic != TessrWire::kMagic ||
      reply.status != NUK_OK) {
    // A failed receive keeps its own errno; a closed connection, a short reply, a wrong magic or a
    // refusal becomes EPROTO.
    errno = received < 0 ? errno : EPROTO;
    return false;
  }
  return true;
}

struct Exchanged {
  TessrWire::ReplyHeader header;
  std::vector<uint8_t> output;
  Platform::UniqueFd attached;
};

// One request and its reply; -1 with errno on a transport failure.
int Exchange(Device& device, uint32_t operation, std::span<const uint8_t> payload, Exchanged& reply) {
  const TessrWire::RequestHeader header{operation, static_cast<uint32_t>(payload.size())};
  if (!TessrWire::Send(device.socket.Get(), BytesOf(header), payload)) {
    return -1;
  }
  std::array<uint8_t, kLargestReply> buffer;
  int fd = -1;
  const ssize_t received = TessrWire::Receive(device.socket.Get(), buffer, &fd);
  // Taken over before the checks below, so that a malformed reply does not leak its descriptor.
  reply.attached.Reset(fd);
  if (received < 0) {
    return -1;
  }
  if (received == 0) {
    return Fail(EPIPE);
  }
  if (static_cast<size_t>(received) < sizeof reply.header) {
    return Fail(EPROTO);
  }
  std::memcpy(&reply.header, buffer.data(), sizeof reply.header);
  // The stated length must match the packet exactly: a packet of 24 bytes has 8 of header and must
  // state 16.
  if (reply.header.length != static_cast<size_t>(received) - sizeof reply.header) {
    return Fail(EPROTO);
  }
  reply.output.assign(buffer.begin() + sizeof reply.header, buffer.begin() + received);
  return 0;
}

// A granted arena is mapped read-only at once; when that fails the grant is handed back.
int MapGrantedArena(Device& device, Exchanged& reply, uint8_t* payload) {
  TessrWire::ArenaGrant grant{};
  if (!reply.attached || reply.output.size() != sizeof grant) {
    return Fail(EPROTO);
  }
  std::memcpy(&grant, reply.output.data(), sizeof grant);
  // The mapping outlives the descriptor, which is closed when the reply goes out of scope.
  void* arena = mmap(nullptr, grant.size, PROT_READ, MAP_SHARED, reply.attached.Get(), 0);
  if (arena == MAP_FAILED) {
    // Saved because the exchange below may overwrite errno, and the caller should see why the
    // mapping failed.
    const int error = errno;
    Exchanged undone;
    Exchange(device, static_cast<uint32_t>(TESSROperation::UNMAP_ARENA), {}, undone);
    return Fail(error);
  }
  device.arena = arena;
  device.arenaSize = grant.size;
  const uint64_t address = reinterpret_cast<uintptr_t>(arena);
  std::memcpy(payload, &address, sizeof address);
  return 0;
}

// What the directory writes back into the caller's payload, besides the status.
int DeliverOutput(Device& device, TESSROperation operation, Exchanged& reply, uint8_t* payload,
                  uint32_t length) {
  // A refusal by the directory is no transport failure: the payload stays as it was, the call
  // returns 0 and the caller reads the status in its request.
  if (reply.header.status != NUK_OK) {
    return 0;
  }
  switch (operation) {
    case TESSROperation::MAP_ARENA:
      return MapGrantedArena(device, reply, payload);
    case TESSROperation::UNMAP_ARENA:
      // Reached only once the directory has agreed; after a refusal the mapping stays.
      device.Unmap();
      return 0;
    case TESSROperation::GET_SELF_UUID:
      // Copies no more than either side has: with a length of 8 and an output of 16 bytes, the
      // first 8 are written.
      std::memcpy(payload, reply.output.data(), std::min<size_t>(length, reply.output.size()));
      return 0;
    default:
      return 0;
  }
}

}  // namespace

int TessrDev_Open(const char* path, int flags) {
  if (Faulted("tessrdev.Open")) {
    return -1;
  }
  if (path == nullptr) {
    return Fail(EFAULT);
  }
  // Only the access mode is compared, so O_RDWR with O_CLOEXEC passes and O_RDONLY does not.
  if ((flags & O_ACCMODE) != O_RDWR) {
    return Fail(EINVAL);
  }
  auto device = std::make_shared<Device>();
  device->socket.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!device->socket || !Connect(device->socket.Get(), Platform::ResolvePath(path))) {
    return -1;
  }
  int events[2];
  // The non-blocking flag belongs to the open pipe end and is shared with the duplicate that the
  // directory gets, so a full pipe does not block its writes.
  if (pipe2(events, O_NONBLOCK | O_CLOEXEC) != 0) {
    return -1;
  }
  Platform::UniqueFd readEnd(events[0]);
  device->eventsWriteEnd.Reset(events[1]);
  if (!Greet(device->socket.Get(), device->eventsWriteEnd.Get())) {
    return -1;
  }
  // Given up only after the greeting succeeded; until then an early return closes the read end.
  const int fd = readEnd.Release();
  AllDevices().Add(fd, std::move(device));
  return fd;
}

int TessrDev_Control(int fd, unsigned long request, void* argument) {
  const std::shared_ptr<Device> device = AllDevices().Find(fd);
  if (device == nullptr) {
    return Fail(EBADF);
  }
  if (request != kTessrRequestCode) {
    return Fail(ENOTTY);
  }
  if (argument == nullptr) {
    return Fail(EFAULT);
  }
  TESSRRequest call;
  std::memcpy(&call, argument, sizeof call);
  const bool known = call.operation >= 1 && call.operation <= kTessrLastOperation;
  // Passed before the operation and its length are checked, so a fault can fire even for a request
  // that would get EINVAL.
  if (Faulted(std::string("tessrdev.Control.") + TessrOperationName(call.operation))) {
    return -1;
  }
  if (!known || call.length > TessrWire::kMaxPayload) {
    return Fail(EINVAL);
  }
  auto* payload = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(call.payload));
  if (call.length > 0 && payload == nullptr) {
    return Fail(EFAULT);
  }
  const std::lock_guard lock(device->exchange);
  // A close may have run between the lookup and the lock.
  if (!device->socket) {
    return Fail(EBADF);
  }
  Exchanged reply;
  if (Exchange(*device, call.operation, {payload, call.length}, reply) != 0) {
    return -1;
  }
  if (DeliverOutput(*device, static_cast<TESSROperation>(call.operation), reply, payload, call.length) != 0) {
    return -1;
  }
  // Only the status field is written back; the rest of the caller's request is left alone, and a
  // transport failure leaves the status untouched too.
  std::memcpy(static_cast<uint8_t*>(argument) + offsetof(TESSRRequest, status), &reply.header.status,
              sizeof reply.header.status);
  return 0;
}

int TessrDev_Close(int fd) {
  if (Faulted("tessrdev.Close")) {
    return -1;
  }
  // Must come before close(fd): once the number is free, another thread's open may receive it and
  // register its own device there.
  const std::shared_ptr<Device> device = AllDevices().Take(fd);
  if (device == nullptr) {
    return Fail(EBADF);
  }
  // Waits for an exchange under way, so the socket and the arena do not vanish beneath it.
  const std::lock_guard lock(device->exchange);
  device->Unmap();
  device->socket.Reset();
  device->eventsWriteEnd.Reset();
  close(fd);
  return 0;
}

int TessrDev_SetActive(const char* path, int active) {
  if (Faulted("tessrdev.SetActive")) {
    return -1;
  }
  if (path == nullptr) {
    return Fail(EFAULT);
  }
  // Local to this call, so its exchange needs no lock.
  Device control;
  control.socket.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!control.socket || !Connect(control.socket.Get(), Platform::ResolvePath(path))) {
    return -1;
  }
  const TessrWire::Hello hello{TessrWire::kMagic, TessrWire::kVersion,
                               static_cast<uint32_t>(TessrWire::Role::kControl)};
  TessrWire::HelloReply greeting{};
  int ignored = -1;
  // No descriptor goes along, as this connection takes no events.
  if (!TessrWire::Send(control.socket.Get(), BytesOf(hello), {})) {
    return -1;
  }
  const ssize_t received = TessrWire::Receive(
      control.socket.Get(), {reinterpret_cast<uint8_t*>(&greeting), sizeof greeting}, &ignored);
  Platform::UniqueFd unexpected(ignored);
  if (received != static_cast<ssize_t>(sizeof greeting) || greeting.magic != TessrWire::kMagic ||
      greeting.status != NUK_OK) {
    return Fail(received < 0 ? errno : EPROTO);
  }
  Exchanged reply;
  if (Exchange(control, active != 0 ? TessrWire::kControlActivate : TessrWire::kControlDeactivate, {},
               reply) != 0) {
    return -1;
  }
  return static_cast<int>(reply.header.status);
}
