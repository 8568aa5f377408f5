#pragma once

// The simulated kernel directory: the store and its arena, the devices connected to it with their
// subscriptions, pending finds and events, and the test controls (activation, held events, injected
// statuses). Device requests and control requests are decoded elsewhere (device_requests.cpp,
// control_requests.cpp) and call in here. Single-threaded: the server calls it from its one thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "arena_writer.h"
#include "outbox.h"
#include "simtessr/control.h"
#include "status/return_status.h"
#include "store.h"
#include "subscription.h"
#include "tessr_protocol.h"

namespace SimTessr {

struct DirectoryOptions {
  XeraUuid self;
  ArenaLayout arena;
  bool active = true;
};

// What a request answers: its status, the output bytes, and a descriptor to pass along (not owned).
struct Reply {
  NUK_ReturnStatus status = NUK_OK;
  std::vector<uint8_t> output;
  int attachedFd = -1;
};

using DeviceId = uint64_t;

class Directory {
 public:
  explicit Directory(const DirectoryOptions& options);

  DeviceId Connect(std::unique_ptr<EventSink> sink);
  void Disconnect(DeviceId device);
  // Device requests (operations 1 to 13) and control requests; see the decoders.
  Reply DeviceRequest(DeviceId device, uint32_t operation, std::span<const uint8_t> payload);
  Reply ControlRequest(uint32_t operation, std::span<const uint8_t> payload);
  // Hands waiting events to the devices that have room; true while any device still has events waiting.
  bool Flush();
  // Devices with events that wait for room.
  std::vector<DeviceId> Waiting() const;
  void Flush(DeviceId device);

  // The operations that the decoders call, with arguments already checked.
  struct Device;
  Device* Find(DeviceId device);
  bool Active() const { return active_; }
  const XeraUuid& Self() const { return store_.Self(); }
  ArenaWriter& Arena() { return arena_; }
  const Store& Entries() const { return store_; }
  // The local-node UUID stands for this node.
  XeraUuid Resolve(const XeraUuid& uuid) const;

  void Handshake(Device& device);
  // Changes the store and the arena; the caller sends the outcome and then Notify.
  NUK_ReturnStatus Put(const TESSREntryHeader& header, std::span<const uint8_t> value, PutMode mode,
                       EntryChange& change);
  NUK_ReturnStatus Remove(const XeraUuid& owner, uint8_t type, const XeraUuid& uuid, EntryChange& change);
  // Tells every subscription, the writer's own included, what the change did to the entries it follows.
  void Notify(const EntryChange& change);
  NUK_ReturnStatus Subscribe(Device& device, uint64_t cookie, std::span<const uint8_t> query, uint32_t extra);
  NUK_ReturnStatus Unsubscribe(Device& device, uint64_t cookie, std::span<const uint8_t> query);
  NUK_ReturnStatus Promote(uint32_t version);
  void StartFind(Device& device, uint64_t cookie, const XeraUuid& owner, const XeraUuid& uuid, uint8_t type);
  NUK_ReturnStatus AcknowledgeFind(Device& device, uint64_t token);
  void Activate();
  void Deactivate();
  void HoldEvents(bool held);
  // An injected status for the next request of the operation at that stage, if any (and uses it up).
  std::optional<NUK_ReturnStatus> Injected(TESSROperation operation, InjectionStage stage);
  void Inject(TESSROperation operation, InjectionStage stage, NUK_ReturnStatus status, uint32_t count);
  uint32_t ConfigChanges() const { return configChanges_; }
  void CountConfigChange() { ++configChanges_; }
  uint32_t NodeVersion() const { return nodeVersion_; }
  size_t DeviceCount() const { return devices_.size(); }
  size_t SubscriptionCount() const;

  struct AsyncFind {
    uint64_t cookie;
    uint64_t token;  // of the result that awaits its acknowledgement
    std::vector<TESSREntryHeader> results;
    size_t next;
  };
  struct Device {
    explicit Device(std::unique_ptr<EventSink> sink) : outbox(std::move(sink)) {}
    Outbox outbox;
    bool handshaken = false;
    bool arenaMapped = false;
    std::vector<Subscription> subscriptions;  // oldest first
    std::vector<AsyncFind> finds;
  };

 private:
  struct Injection {
    TESSROperation operation;
    InjectionStage stage;
    NUK_ReturnStatus status;
    uint32_t remaining;
  };

  void SendStatus(Device& device);
  void EndSubscriptions(Device& device);
  void EndFinds(Device& device, NUK_ReturnStatus status);
  void SendNextFindResult(Device& device, AsyncFind& find);

  ArenaWriter arena_;
  Store store_;
  std::map<DeviceId, std::unique_ptr<Device>> devices_;
  DeviceId nextDevice_ = 1;
  uint64_t nextSubscription_ = 1;
  uint64_t nextToken_ = 1;
  bool active_;
  bool held_ = false;
  std::vector<Injection> injections_;
  uint32_t configChanges_ = 0;
  uint32_t nodeVersion_ = 0;
};

}  // namespace SimTessr
