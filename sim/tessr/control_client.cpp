#include "simtessr/control_client.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/unix_address.h"
#include "simtessr/engine.h"
#include "tessrdev/wire.h"

namespace SimTessr {
namespace {

[[noreturn]] void Throw(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

template <typename Record>
std::span<const uint8_t> BytesOf(const Record& record) {
  return {reinterpret_cast<const uint8_t*>(&record), sizeof record};
}

}  // namespace

ControlClient::ControlClient(const std::string& socketPath) {
  const std::string path = socketPath.empty() ? DevicePath() : socketPath;
  sockaddr_un address;
  if (!Platform::UnixAddress(path, &address)) {
    Throw("directory control socket");
  }
  socket_.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!socket_ || connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Throw("directory control socket");
  }
  const TessrWire::Hello hello{TessrWire::kMagic, TessrWire::kVersion,
                               static_cast<uint32_t>(TessrWire::Role::kControl)};
  TessrWire::HelloReply reply{};
  int attached = -1;
  if (!TessrWire::Send(socket_.Get(), BytesOf(hello), {}) ||
      TessrWire::Receive(socket_.Get(), {reinterpret_cast<uint8_t*>(&reply), sizeof reply}, &attached) !=
          static_cast<ssize_t>(sizeof reply)) {
    Throw("directory control hello");
  }
  Platform::UniqueFd unexpected(attached);
  if (reply.magic != TessrWire::kMagic || reply.status != NUK_OK) {
    errno = EPROTO;
    Throw("directory control hello");
  }
}

NUK_ReturnStatus ControlClient::Activate() { return Call(ControlOperation::kActivate, {}); }
NUK_ReturnStatus ControlClient::Deactivate() { return Call(ControlOperation::kDeactivate, {}); }
NUK_ReturnStatus ControlClient::HoldEvents() { return Call(ControlOperation::kHoldEvents, {}); }
NUK_ReturnStatus ControlClient::ReleaseEvents() { return Call(ControlOperation::kReleaseEvents, {}); }

NUK_ReturnStatus ControlClient::Put(const TESSREntryHeader& header, std::span<const uint8_t> value) {
  TESSREntryHeader sent = header;
  sent.valueLength = static_cast<uint32_t>(value.size());
  std::vector<uint8_t> payload(BytesOf(sent).begin(), BytesOf(sent).end());
  payload.insert(payload.end(), value.begin(), value.end());
  return Call(ControlOperation::kPut, payload);
}

NUK_ReturnStatus ControlClient::Remove(const XeraUuid& owner, uint8_t type, const XeraUuid& uuid) {
  ControlRemove request{};
  request.owner = owner;
  request.uuid = uuid;
  request.type = type;
  return Call(ControlOperation::kRemove, BytesOf(request));
}

NUK_ReturnStatus ControlClient::InjectStatus(TESSROperation operation, InjectionStage stage,
                                             NUK_ReturnStatus status, uint32_t count) {
  const ControlInjection request{static_cast<uint32_t>(operation), static_cast<uint32_t>(stage), status,
                                 count};
  return Call(ControlOperation::kInjectStatus, BytesOf(request));
}

ControlStatistics ControlClient::Statistics() {
  std::vector<uint8_t> output;
  ControlStatistics statistics{};
  if (Call(ControlOperation::kStatistics, {}, &output) == NUK_OK && output.size() == sizeof statistics) {
    std::memcpy(&statistics, output.data(), sizeof statistics);
  }
  return statistics;
}

TESSREntryHeader ControlClient::Header(const XeraUuid& owner, TESSREntryType type, const XeraUuid& uuid) {
  TESSREntryHeader header{};
  header.owner = owner;
  header.uuid = uuid;
  header.type = static_cast<uint8_t>(type);
  header.flags = kTessrEntryHealthy;
  return header;
}

NUK_ReturnStatus ControlClient::Call(ControlOperation operation, std::span<const uint8_t> payload,
                                     std::vector<uint8_t>* output) {
  const std::lock_guard lock(mutex_);
  const TessrWire::RequestHeader header{static_cast<uint32_t>(operation),
                                        static_cast<uint32_t>(payload.size())};
  if (!TessrWire::Send(socket_.Get(), BytesOf(header), payload)) {
    Throw("directory control request");
  }
  std::vector<uint8_t> buffer(TessrWire::kMaxMessage);
  int attached = -1;
  const ssize_t received = TessrWire::Receive(socket_.Get(), buffer, &attached);
  Platform::UniqueFd unexpected(attached);
  TessrWire::ReplyHeader reply{};
  if (received < static_cast<ssize_t>(sizeof reply)) {
    errno = received < 0 ? errno : EPROTO;
    Throw("directory control reply");
  }
  std::memcpy(&reply, buffer.data(), sizeof reply);
  if (output != nullptr) {
    output->assign(buffer.begin() + sizeof reply, buffer.begin() + received);
  }
  return reply.status;
}

}  // namespace SimTessr
