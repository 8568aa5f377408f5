/*
 * Turns decoded requests into changes of the entry store and into events queued on each device's
 * outbox. A write goes through Put or Remove, which fill an EntryChange; Notify then compares that
 * change with the subscriptions of every device. Subscriptions and finds live inside their Device,
 * so they vanish with it, while the active and held flags and the injected statuses belong to the
 * whole directory. A handshake announces the active state, and later switches of that state are
 * announced to the devices that have made one. There is no locking, so calls must come from one
 * thread.
 */
#include "directory.h"

#include <algorithm>
#include <cstring>

namespace SimTessr {
namespace {

TESSREvent EventOf(TESSREventType type, uint64_t cookie, NUK_ReturnStatus status) {
  TESSREvent event{};
  event.type = static_cast<uint32_t>(type);
  event.cookie = cookie;
  event.status = status;
  return event;
}

}  // namespace

// The store is built on the arena, so arena_ has to stay declared before store_ in the class.
Directory::Directory(const DirectoryOptions& options)
    : arena_(options.arena), store_(arena_, options.self), active_(options.active) {}

DeviceId Directory::Connect(std::unique_ptr<EventSink> sink) {
  // Ids count up from 1 and are not used again, so the id of a disconnected device finds nothing.
  const DeviceId id = nextDevice_++;
  auto device = std::make_unique<Device>(std::move(sink));
  // A device that connects during a hold must start out held like the others.
  device->outbox.SetHeld(held_);
  devices_.emplace(id, std::move(device));
  return id;
}

// Drops the outbox, subscriptions and finds without queuing any closing events. An unknown id does
// nothing.
void Directory::Disconnect(DeviceId device) { devices_.erase(device); }

// Null for an unknown id. The pointer stays good while other devices come and go, since the map
// owns each Device through its own unique_ptr, and ends with Disconnect.
Directory::Device* Directory::Find(DeviceId device) {
  const auto found = devices_.find(device);
  return found == devices_.end() ? nullptr : found->second.get();
}

bool Directory::Flush() {
  bool waiting = false;
  for (auto& [id, device] : devices_) {
    // Kept apart from the test below, whose short circuit would otherwise skip the remaining
    // devices once one is waiting.
    device->outbox.Flush();
    waiting = waiting || device->outbox.Waiting();
  }
  return waiting;
}

void Directory::Flush(DeviceId device) {
  if (Device* found = Find(device)) {
    found->outbox.Flush();
  }
}

std::vector<DeviceId> Directory::Waiting() const {
  std::vector<DeviceId> waiting;
  for (const auto& [id, device] : devices_) {
    // Held events wait for their release, not for room in the pipe, so a hold makes this list
    // empty.
    if (device->outbox.Waiting() && !held_) {
      waiting.push_back(id);
    }
  }
  return waiting;
}

XeraUuid Directory::Resolve(const XeraUuid& uuid) const {
  return uuid == kTessrLocalNodeUuid ? Self() : uuid;
}

// The status event goes into the pipe before the handshake returns, held events or not: the device is
// new, so nothing waits before it.
void Directory::Handshake(Device& device) {
  device.handshaken = true;
  device.outbox.SetHeld(false);
  SendStatus(device);
  // Goes back to the directory's setting, so that during a hold the device's later events wait
  // again.
  device.outbox.SetHeld(held_);
}

NUK_ReturnStatus Directory::Put(const TESSREntryHeader& header, std::span<const uint8_t> value, PutMode mode,
                                EntryChange& change) {
  return store_.Put(header, value, mode, change);
}

NUK_ReturnStatus Directory::Remove(const XeraUuid& owner, uint8_t type, const XeraUuid& uuid,
                                   EntryChange& change) {
  return store_.Remove(owner, type, uuid, change);
}

// The state after the change is tried first. An added or updated entry that matches gives NUK_OK
// with the new header; a removed one, or one whose update no longer fits the query, gives
// NUK_NOT_FOUND with the old header. If neither state matches, the subscription hears nothing.
void Directory::Notify(const EntryChange& change) {
  for (auto& [id, device] : devices_) {
    for (const Subscription& subscription : device->subscriptions) {
      TESSREvent event = EventOf(TESSREventType::kNotification, subscription.cookie, NUK_OK);
      if (change.after && Matches(subscription.query, *change.after)) {
        event.header = *change.after;
      } else if (change.before && Matches(subscription.query, *change.before)) {
        event.status = NUK_NOT_FOUND;
        event.header = *change.before;
      } else {
        continue;
      }
      // The number identifies the subscription where the cookie cannot: two devices may both use
      // cookie 1, and an ended cookie may be used again.
      device->outbox.PushNotification(event, subscription.number, subscription.backlog);
    }
  }
}

// Cookies must be unique among the live subscriptions of one device. The query must hold at least
// the size of sentQuery, as that many bytes are copied unchecked.
NUK_ReturnStatus Directory::Subscribe(Device& device, uint64_t cookie, std::span<const uint8_t> query,
                                      uint32_t extra) {
  const auto live = std::find_if(device.subscriptions.begin(), device.subscriptions.end(),
                                 [cookie](const Subscription& s) { return s.cookie == cookie; });
  if (live != device.subscriptions.end()) {
    return NUK_EXISTS;
  }
  Subscription subscription{};
  subscription.cookie = cookie;
  subscription.number = nextSubscription_++;
  // Kept exactly as sent, because Unsubscribe compares these bytes, while the working copy gets
  // its local-node UUIDs replaced below.
  std::memcpy(subscription.sentQuery, query.data(), sizeof subscription.sentQuery);
  std::memcpy(&subscription.query, query.data(), sizeof subscription.sentQuery);
  subscription.query.owner = Resolve(subscription.query.owner);
  subscription.query.uuid = Resolve(subscription.query.uuid);
  subscription.backlog = extra != 0 ? extra : kTessrDefaultNotificationBacklog;
  // Queued before the subscription joins the list, so it comes ahead of every notification that
  // Notify pushes for it.
  device.outbox.Push(EventOf(TESSREventType::kNotification, cookie, NUK_IS_ENABLED));
  device.subscriptions.push_back(subscription);
  return NUK_OK;
}

NUK_ReturnStatus Directory::Unsubscribe(Device& device, uint64_t cookie, std::span<const uint8_t> query) {
  const auto live = std::find_if(device.subscriptions.begin(), device.subscriptions.end(),
                                 [cookie](const Subscription& s) { return s.cookie == cookie; });
  if (live == device.subscriptions.end()) {
    return NUK_NOT_FOUND;
  }
  // A wrong query leaves the subscription live and queues nothing.
  if (std::memcmp(live->sentQuery, query.data(), sizeof live->sentQuery) != 0) {
    return NUK_BAD_PARAM;
  }
  device.subscriptions.erase(live);
  device.outbox.Push(EventOf(TESSREventType::kNotification, cookie, NUK_IS_DISABLED));
  return NUK_OK;
}

// The version may stay or rise: after 5, another 5 is accepted and 4 gives NUK_BAD_PARAM.
NUK_ReturnStatus Directory::Promote(uint32_t version) {
  if (version < nodeVersion_) {
    return NUK_BAD_PARAM;
  }
  nodeVersion_ = version;
  return NUK_OK;
}

// Copies the matching headers now, so later store changes do not alter the results. A null owner
// matches entries of any owner. With no match the find ends at once with NUK_NOT_FOUND.
void Directory::StartFind(Device& device, uint64_t cookie, const XeraUuid& owner, const XeraUuid& uuid,
                          uint8_t type) {
  AsyncFind find{cookie, 0, {}, 0};
  store_.ForEach([&](const StoredEntry& entry) {
    const bool ownerMatches = owner.IsNull() || entry.header.owner == owner;
    if (ownerMatches && entry.header.uuid == uuid && TypeOf(entry.header.type) == TypeOf(type)) {
      find.results.push_back(entry.header);
    }
  });
  device.finds.push_back(find);
  // Works on the stored find, not the local one, because the position and token it sets are needed
  // by the next acknowledgement.
  SendNextFindResult(device, device.finds.back());
}

// The token names the latest result sent, so an older token or one from an ended find gives
// NUK_NOT_FOUND.
NUK_ReturnStatus Directory::AcknowledgeFind(Device& device, uint64_t token) {
  const auto find = std::find_if(device.finds.begin(), device.finds.end(),
                                 [token](const AsyncFind& f) { return f.token == token; });
  if (find == device.finds.end()) {
    return NUK_NOT_FOUND;
  }
  SendNextFindResult(device, *find);
  return NUK_OK;
}

// Each result waits for its acknowledgement; the event after the last one ends the find.
void Directory::SendNextFindResult(Device& device, AsyncFind& find) {
  if (find.next == find.results.size()) {
    device.outbox.Push(EventOf(TESSREventType::kFindResult, find.cookie, NUK_NOT_FOUND));
    // Copied first, since find refers to an element of the very vector that is being erased from.
    // Callers must not use the reference afterwards.
    const uint64_t cookie = find.cookie;
    std::erase_if(device.finds, [cookie](const AsyncFind& f) { return f.cookie == cookie; });
    return;
  }
  TESSREvent event = EventOf(TESSREventType::kFindResult, find.cookie, NUK_OK);
  event.header = find.results[find.next++];
  event.token = find.token = nextToken_++;
  device.outbox.Push(event);
}

void Directory::Activate() {
  if (active_) {
    return;
  }
  active_ = true;
  for (auto& [id, device] : devices_) {
    // A device without a handshake learns the state from its own handshake later.
    if (device->handshaken) {
      SendStatus(*device);
    }
  }
}

// The status event first, then the end of every subscription and find.
void Directory::Deactivate() {
  if (!active_) {
    return;
  }
  // Changed before the loop, because SendStatus reads it.
  active_ = false;
  for (auto& [id, device] : devices_) {
    if (device->handshaken) {
      SendStatus(*device);
    }
    EndSubscriptions(*device);
    EndFinds(*device, NUK_SHUTTING_DOWN);
  }
}

void Directory::HoldEvents(bool held) {
  held_ = held;
  for (auto& [id, device] : devices_) {
    device->outbox.SetHeld(held);
  }
}

std::optional<NUK_ReturnStatus> Directory::Injected(TESSROperation operation, InjectionStage stage) {
  for (auto injection = injections_.begin(); injection != injections_.end(); ++injection) {
    if (injection->operation == operation && injection->stage == stage) {
      const NUK_ReturnStatus status = injection->status;
      // A rule with count 2 answers two requests: remaining goes from 2 to 1, then to 0, and the
      // rule is erased. The status is copied beforehand and the loop is left at once, as erasing
      // invalidates the iterator.
      if (--injection->remaining == 0) {
        injections_.erase(injection);
      }
      return status;
    }
  }
  return std::nullopt;
}

void Directory::Inject(TESSROperation operation, InjectionStage stage, NUK_ReturnStatus status,
                       uint32_t count) {
  // A new rule replaces the old one for the same operation and stage. Count 0 just removes it,
  // which also keeps remaining from starting at 0 and wrapping in Injected.
  std::erase_if(injections_,
                [&](const Injection& i) { return i.operation == operation && i.stage == stage; });
  if (count > 0) {
    injections_.push_back({operation, stage, status, count});
  }
}

size_t Directory::SubscriptionCount() const {
  size_t count = 0;
  for (const auto& [id, device] : devices_) {
    count += device->subscriptions.size();
  }
  return count;
}

void Directory::SendStatus(Device& device) {
  TESSREvent event = EventOf(TESSREventType::kStatus, 0, NUK_OK);
  event.statusWord = active_ ? kTessrStatusActive : 0;
  device.outbox.Push(event);
}

void Directory::EndSubscriptions(Device& device) {
  for (const Subscription& subscription : device.subscriptions) {
    device.outbox.Push(EventOf(TESSREventType::kNotification, subscription.cookie, NUK_IS_DISABLED));
  }
  device.subscriptions.clear();
}

void Directory::EndFinds(Device& device, NUK_ReturnStatus status) {
  for (const AsyncFind& find : device.finds) {
    device.outbox.Push(EventOf(TESSREventType::kFindResult, find.cookie, status));
  }
  device.finds.clear();
}

}  // namespace SimTessr
