// Decodes the control requests of tests and the other stand-ins (simtessr/control.h).

#include <cstring>

#include "directory.h"
#include "simtessr/control.h"

namespace SimTessr {
namespace {

template <typename Record>
bool Decode(std::span<const uint8_t> payload, Record& record) {
  if (payload.size() != sizeof record) {
    return false;
  }
  std::memcpy(&record, payload.data(), sizeof record);
  return true;
}

Reply Status(NUK_ReturnStatus status) { return Reply{status, {}, -1}; }

bool IsEntryType(uint8_t typeByte) {
  const uint8_t type = TypeOf(typeByte);
  return type >= kTessrFirstEntryType && type <= kTessrLastEntryType;
}

// Operations whose outcome arrives as an event, so that an outcome can be injected.
bool HasOutcome(TESSROperation operation) {
  switch (operation) {
    case TESSROperation::ADD_ENTRY:
    case TESSROperation::ENTRY_UPDATE:
    case TESSROperation::ENTRY_DELETE:
    case TESSROperation::PROMOTE_NODE_VERSION:
    case TESSROperation::NOTIFY_CONFIG_CHANGE:
    case TESSROperation::FIND_ASYNC:
      return true;
    default:
      return false;
  }
}

Reply ControlPut(Directory& directory, std::span<const uint8_t> payload) {
  TESSREntryHeader header;
  if (payload.size() < sizeof header) {
    return Status(NUK_BAD_PARAM);
  }
  std::memcpy(&header, payload.data(), sizeof header);
  const std::span<const uint8_t> value = payload.subspan(sizeof header);
  if (value.size() != header.valueLength || header.valueLength > kTessrMaxValueLength ||
      !IsEntryType(header.type)) {
    return Status(NUK_BAD_PARAM);
  }
  header.uuid = directory.Resolve(header.uuid);
  header.owner = directory.Resolve(header.owner);
  EntryChange change;
  const NUK_ReturnStatus status = directory.Put(header, value, PutMode::kUpsert, change);
  directory.Notify(change);
  return Status(status);
}

Reply ControlRemoveEntry(Directory& directory, std::span<const uint8_t> payload) {
  ControlRemove request;
  if (!Decode(payload, request)) {
    return Status(NUK_BAD_PARAM);
  }
  EntryChange change;
  const NUK_ReturnStatus status = directory.Remove(directory.Resolve(request.owner), request.type,
                                                   directory.Resolve(request.uuid), change);
  directory.Notify(change);
  return Status(status);
}

Reply ControlInject(Directory& directory, std::span<const uint8_t> payload) {
  ControlInjection request;
  if (!Decode(payload, request) || request.operation < 1 || request.operation > kTessrLastOperation) {
    return Status(NUK_BAD_PARAM);
  }
  const auto operation = static_cast<TESSROperation>(request.operation);
  const auto stage = static_cast<InjectionStage>(request.stage);
  if (stage != InjectionStage::kRequest && !(stage == InjectionStage::kOutcome && HasOutcome(operation))) {
    return Status(NUK_BAD_PARAM);
  }
  directory.Inject(operation, stage, request.status, request.count);
  return Status(NUK_OK);
}

Reply Statistics(Directory& directory) {
  ControlStatistics statistics{};
  statistics.active = directory.Active() ? 1 : 0;
  statistics.devices = static_cast<uint32_t>(directory.DeviceCount());
  statistics.subscriptions = static_cast<uint32_t>(directory.SubscriptionCount());
  statistics.entries = static_cast<uint32_t>(directory.Entries().Count());
  statistics.configChanges = directory.ConfigChanges();
  statistics.nodeVersion = directory.NodeVersion();
  const auto& superblock = *reinterpret_cast<const TESSRArenaSuperblock*>(directory.Arena().Base());
  statistics.generation = superblock.generation;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&statistics);
  return Reply{NUK_OK, {bytes, bytes + sizeof statistics}, -1};
}

}  // namespace

Reply Directory::ControlRequest(uint32_t operation, std::span<const uint8_t> payload) {
  const bool empty = payload.empty();
  switch (static_cast<ControlOperation>(operation)) {
    case ControlOperation::kActivate:
      if (empty) {
        Activate();
      }
      return Status(empty ? NUK_OK : NUK_BAD_PARAM);
    case ControlOperation::kDeactivate:
      if (empty) {
        Deactivate();
      }
      return Status(empty ? NUK_OK : NUK_BAD_PARAM);
    case ControlOperation::kPut:
      return ControlPut(*this, payload);
    case ControlOperation::kRemove:
      return ControlRemoveEntry(*this, payload);
    case ControlOperation::kHoldEvents:
    case ControlOperation::kReleaseEvents:
      if (empty) {
        HoldEvents(static_cast<ControlOperation>(operation) == ControlOperation::kHoldEvents);
      }
      return Status(empty ? NUK_OK : NUK_BAD_PARAM);
    case ControlOperation::kInjectStatus:
      return ControlInject(*this, payload);
    case ControlOperation::kStatistics:
      return empty ? Statistics(*this) : Status(NUK_BAD_PARAM);
  }
  return Status(NUK_NOT_SUPPORTED);
}

}  // namespace SimTessr
