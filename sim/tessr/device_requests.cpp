// Decodes the requests of a directory device (operations 1 to 13): checks lengths and fields, applies
// injected statuses, and calls the directory. Every byte comes from another process, so nothing is
// trusted: a payload of the wrong length or with a bad field is refused with NUK_BAD_PARAM.

#include <cstring>

#include "directory.h"

namespace SimTessr {
namespace {

template <typename Record>
Record Decode(std::span<const uint8_t> payload) {
  Record record;
  std::memcpy(&record, payload.data(), sizeof record);
  return record;
}

template <typename Record>
std::vector<uint8_t> Encode(const Record& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  return {bytes, bytes + sizeof record};
}

// The exact payload length of each operation; writes check theirs themselves.
constexpr uint32_t kVariableLength = UINT32_MAX;
constexpr uint32_t kPayloadLengths[kTessrLastOperation + 1] = {
    0,
    sizeof(TESSRHandshakePayload),
    sizeof(TESSRMapArenaPayload),
    0,
    kVariableLength,
    kVariableLength,
    sizeof(TESSRWritePayload),
    sizeof(TESSRSubscribePayload),
    sizeof(TESSRSubscribePayload),
    sizeof(TESSRSelfUuidPayload),
    sizeof(TESSRPromotePayload),
    sizeof(TESSRConfigChangePayload),
    sizeof(TESSRFindAsyncPayload),
    sizeof(TESSRFindAckPayload),
};

// Operations that a device may send before its handshake, and while the directory is inactive.
bool NeedsHandshake(TESSROperation operation) { return operation != TESSROperation::HANDSHAKE; }
bool NeedsActive(TESSROperation operation) {
  switch (operation) {
    case TESSROperation::HANDSHAKE:
    case TESSROperation::UNMAP_ARENA:
    case TESSROperation::UNSUBSCRIBE:
    case TESSROperation::FIND_ASYNC_ACK:
      return false;
    default:
      return true;
  }
}

bool IsEntryType(uint8_t typeByte) {
  const uint8_t type = TypeOf(typeByte);
  return type >= kTessrFirstEntryType && type <= kTessrLastEntryType;
}

Reply Status(NUK_ReturnStatus status) { return Reply{status, {}, -1}; }

TESSREvent OutcomeOf(uint64_t cookie, NUK_ReturnStatus status, const TESSREntryHeader& header) {
  TESSREvent event{};
  event.cookie = cookie;
  event.type = static_cast<uint32_t>(TESSREventType::kOutcome);
  event.status = status;
  event.header = header;
  return event;
}

class DeviceRequestHandler {
 public:
  DeviceRequestHandler(Directory& directory, Directory::Device& device, TESSROperation operation,
                       std::span<const uint8_t> payload)
      : directory_(directory), device_(device), operation_(operation), payload_(payload) {}

  Reply Handle() {
    switch (operation_) {
      case TESSROperation::HANDSHAKE:
        return Handshake();
      case TESSROperation::MAP_ARENA:
        return MapArena();
      case TESSROperation::UNMAP_ARENA:
        return UnmapArena();
      case TESSROperation::ADD_ENTRY:
      case TESSROperation::ENTRY_UPDATE:
      case TESSROperation::ENTRY_DELETE:
        return Write();
      case TESSROperation::SUBSCRIBE:
        return Subscribe();
      case TESSROperation::UNSUBSCRIBE:
        return Unsubscribe();
      case TESSROperation::GET_SELF_UUID:
        return SelfUuid();
      case TESSROperation::PROMOTE_NODE_VERSION:
        return Promote();
      case TESSROperation::NOTIFY_CONFIG_CHANGE:
        return ConfigChange();
      case TESSROperation::FIND_ASYNC:
        return FindAsync();
      case TESSROperation::FIND_ASYNC_ACK:
        return AcknowledgeFind();
    }
    return Status(NUK_NOT_SUPPORTED);
  }

 private:
  Reply Handshake() {
    if (device_.handshaken) {
      return Status(NUK_EALREADY);
    }
    const auto words = Decode<TESSRHandshakePayload>(payload_);
    if (words.flags != kTessrHandshakeFlags || words.version != kTessrProtocolVersion) {
      return Status(NUK_NOT_SUPPORTED);
    }
    directory_.Handshake(device_);
    return Status(NUK_OK);
  }

  Reply MapArena() {
    if (device_.arenaMapped) {
      return Status(NUK_EXISTS);
    }
    device_.arenaMapped = true;
    const uint64_t size = directory_.Arena().Size();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&size);
    return Reply{NUK_OK, {bytes, bytes + sizeof size}, directory_.Arena().Fd()};
  }

  Reply UnmapArena() {
    if (!device_.arenaMapped) {
      return Status(NUK_NOT_FOUND);
    }
    device_.arenaMapped = false;
    return Status(NUK_OK);
  }

  Reply Write() {
    if (payload_.size() < sizeof(TESSRWritePayload)) {
      return Status(NUK_BAD_PARAM);
    }
    auto request = Decode<TESSRWritePayload>(payload_);
    TESSREntryHeader& header = request.header;
    const std::span<const uint8_t> value = payload_.subspan(sizeof request);
    const bool isDelete = operation_ == TESSROperation::ENTRY_DELETE;
    if (value.size() != header.valueLength || header.valueLength > kTessrMaxValueLength ||
        (isDelete && header.valueLength != 0) || !IsEntryType(header.type)) {
      return Status(NUK_BAD_PARAM);
    }
    header.uuid = directory_.Resolve(header.uuid);
    header.owner = directory_.Resolve(header.owner);
    if (!(header.owner == directory_.Self())) {
      return Status(NUK_NO_ACCESS);
    }
    header.flags |= kTessrEntryHealthy;
    if (const auto injected = directory_.Injected(operation_, InjectionStage::kOutcome)) {
      device_.outbox.Push(OutcomeOf(request.cookie, *injected, header));
      return Status(NUK_OK);
    }
    EntryChange change;
    NUK_ReturnStatus outcome;
    if (isDelete) {
      outcome = directory_.Remove(header.owner, header.type, header.uuid, change);
      if (change.before) {
        header = *change.before;
        header.valueLength = 0;
      }
    } else {
      const PutMode mode = operation_ == TESSROperation::ADD_ENTRY ? PutMode::kAdd : PutMode::kUpsert;
      header.revision = 0;
      outcome = directory_.Put(header, value, mode, change);
      header = change.after.value_or(header);
    }
    device_.outbox.Push(OutcomeOf(request.cookie, outcome, header));
    directory_.Notify(change);
    return Status(NUK_OK);
  }

  Reply Subscribe() {
    const auto request = Decode<TESSRSubscribePayload>(payload_);
    TESSRQuery query{};
    std::memcpy(&query, request.query, sizeof request.query);
    if ((query.flags & ~(kTessrQuerySelectFlags | kTessrQueryKernelOnly)) != 0) {
      return Status(NUK_BAD_PARAM);
    }
    return Status(directory_.Subscribe(device_, request.cookie, request.query, request.extra));
  }

  Reply Unsubscribe() {
    const auto request = Decode<TESSRSubscribePayload>(payload_);
    return Status(directory_.Unsubscribe(device_, request.cookie, request.query));
  }

  Reply SelfUuid() { return Reply{NUK_OK, Encode(directory_.Self()), -1}; }

  Reply Promote() {
    const auto request = Decode<TESSRPromotePayload>(payload_);
    const auto injected = directory_.Injected(operation_, InjectionStage::kOutcome);
    const NUK_ReturnStatus outcome = injected ? *injected : directory_.Promote(request.version);
    device_.outbox.Push(OutcomeOf(request.cookie, outcome, TESSREntryHeader{}));
    return Status(NUK_OK);
  }

  Reply ConfigChange() {
    const auto request = Decode<TESSRConfigChangePayload>(payload_);
    TESSREvent event{};
    event.cookie = request.cookie;
    event.type = static_cast<uint32_t>(TESSREventType::kConfigChanged);
    event.status = directory_.Injected(operation_, InjectionStage::kOutcome).value_or(NUK_OK);
    if (event.status == NUK_OK) {
      directory_.CountConfigChange();
    }
    device_.outbox.Push(event);
    return Status(NUK_OK);
  }

  Reply FindAsync() {
    const auto request = Decode<TESSRFindAsyncPayload>(payload_);
    if (const auto injected = directory_.Injected(operation_, InjectionStage::kOutcome)) {
      TESSREvent event{};
      event.cookie = request.cookie;
      event.type = static_cast<uint32_t>(TESSREventType::kFindResult);
      event.status = *injected;
      device_.outbox.Push(event);
      return Status(NUK_OK);
    }
    XeraUuid owner;
    XeraUuid uuid;
    std::memcpy(owner.bytes, request.key, sizeof owner.bytes);
    std::memcpy(uuid.bytes, request.key + sizeof owner.bytes, sizeof uuid.bytes);
    directory_.StartFind(device_, request.cookie, directory_.Resolve(owner), directory_.Resolve(uuid),
                         request.keyByte32);
    return Status(NUK_OK);
  }

  Reply AcknowledgeFind() {
    const auto request = Decode<TESSRFindAckPayload>(payload_);
    return Status(directory_.AcknowledgeFind(device_, request.token));
  }

  Directory& directory_;
  Directory::Device& device_;
  TESSROperation operation_;
  std::span<const uint8_t> payload_;
};

}  // namespace

Reply Directory::DeviceRequest(DeviceId id, uint32_t operation, std::span<const uint8_t> payload) {
  Device* device = Find(id);
  if (device == nullptr || operation < 1 || operation > kTessrLastOperation) {
    return Status(NUK_NOT_SUPPORTED);
  }
  const uint32_t length = kPayloadLengths[operation];
  if (length != kVariableLength && payload.size() != length) {
    return Status(NUK_BAD_PARAM);
  }
  const auto op = static_cast<TESSROperation>(operation);
  if (NeedsHandshake(op) && !device->handshaken) {
    return Status(NUK_NOT_READY);
  }
  if (NeedsActive(op) && !active_) {
    return Status(NUK_SHUTTING_DOWN);
  }
  if (const auto injected = Injected(op, InjectionStage::kRequest)) {
    return Status(*injected);
  }
  return DeviceRequestHandler(*this, *device, op, payload).Handle();
}

}  // namespace SimTessr
