// What a monitor hears from the placement database, and what it tells its callback.

#include <mutex>

#include "base/uuid_format.h"
#include "library_context.h"
#include "pendra/log.h"
#include "xera_pxdb_tessr.h"

namespace {

// Bits of the policy state that a callback is told of.
inline constexpr uint32_t kStateCompliant = 7;
inline constexpr uint32_t kStateAccessibleMask = 0x3;
inline constexpr uint32_t kStateBit5 = 1U << 5;
inline constexpr uint32_t kStateBit6 = 1U << 6;

// Takes the library lock unless the calling thread holds it already: a synchronous subscription made
// under the lock delivers the objects that exist at once, on the subscribing thread.
class LibraryLock {
 public:
  explicit LibraryLock(SyncExclLock& lock) : lock_(lock), taken_(!lock.HeldByCaller()) {
    if (taken_) {
      lock_.lock();
    }
  }
  LibraryLock(const LibraryLock&) = delete;
  ~LibraryLock() {
    if (taken_) {
      lock_.unlock();
    }
  }

 private:
  SyncExclLock& lock_;
  bool taken_;
};

thread_local const XeraComplianceContext* callingLibrary = nullptr;

void Call(const XeraComplianceMonitor* monitor, const XeraUuid& uuid, uint8_t first, uint8_t second,
          uint8_t third, uint8_t fourth, uint8_t fifth) {
  if (monitor->callback != nullptr) {
    const ComplianceCallbackScope scope(monitor->library);
    monitor->callback(&uuid, first, second, third, fourth, fifth, monitor->argument);
  }
}

// Reports a state only when it differs from the one this monitor reported last for the object, so an
// update that leaves the state alone repeats nothing and every monitor of an object sees each change.
void StateChanged(XeraComplianceMonitor* monitor, const PxdbObject* object) {
  const XeraUuid& uuid = object->header.uuid;
  const uint32_t state = object->info.composite->policyState.state;
  const auto last = monitor->reported.find(uuid);
  const uint32_t previous = last == monitor->reported.end() ? 0 : last->second;
  if (state == previous) {
    return;
  }
  if (state == 0) {
    monitor->reported.erase(uuid);
  } else {
    monitor->reported[uuid] = state;
  }
  Log("XeraComplianceEventCb: calling user callback with state %d for " XERA_UUID_FORMAT "\n",
      static_cast<int>(state), XERA_UUID_ARGS(uuid));
  Call(monitor, uuid, state == kStateCompliant ? 1 : 0,
       (state & kStateAccessibleMask) == kStateAccessibleMask ? 1 : 0, 0, (state & kStateBit5) != 0 ? 1 : 0,
       (state & kStateBit6) != 0 ? 1 : 0);
}

void Removed(XeraComplianceMonitor* monitor, const PxdbObject* object) {
  if (monitor->queuedForDeletion != 0) {
    Log("Ignoring delete callback for a subscription that is queued to be deleted\n");
    return;
  }
  if (object == nullptr) {
    return;
  }
  const XeraUuid& uuid = object->header.uuid;
  monitor->reported.erase(uuid);
  Log("XeraComplianceEventCb: Object Entry Deleted. state 0 for " XERA_UUID_FORMAT "\n",
      XERA_UUID_ARGS(uuid));
  Call(monitor, uuid, 0, 0, 1, 1, 0);
}

void RemovedUnhealthy(XeraComplianceMonitor* monitor, const PxdbObject* object) {
  if (monitor->queuedForDeletion != 0) {
    Log("Ignoring delete callback for a subscription to an entry whose owner is dead\n");
    return;
  }
  const XeraUuid uuid = object != nullptr ? object->header.uuid : monitor->uuid;
  monitor->reported.erase(uuid);
  Log("XeraComplianceEventCb: Entry Owner Deleted. state 0 for " XERA_UUID_FORMAT "\n", XERA_UUID_ARGS(uuid));
  Call(monitor, uuid, 0, 0, 0, 1, 0);
}

void SubscriptionEnded(XeraComplianceMonitor* monitor) {
  XeraComplianceContext* library = monitor->library;
  // A retired monitor hears the end of records that were never counted.
  if (monitor->outstanding == 0) {
    return;
  }
  --monitor->outstanding;
  --library->outstanding;
  if (monitor->queuedForDeletion != 0 && monitor->outstanding == 0) {
    Compliance_FreeMonitor(monitor);
  }
}

}  // namespace

ComplianceCallbackScope::ComplianceCallbackScope(const XeraComplianceContext* library)
    : outer_(callingLibrary) {
  callingLibrary = library;
}

ComplianceCallbackScope::~ComplianceCallbackScope() { callingLibrary = outer_; }

const XeraComplianceContext* ComplianceCallbackScope::Library() { return callingLibrary; }

void Compliance_EventCallback(PxdbObject* object, uint32_t change, void* context) {
  if (object != nullptr && object->header.type != PxdbObjectComposite) {
    return;
  }
  auto* monitor = static_cast<XeraComplianceMonitor*>(context);
  const LibraryLock lock(*monitor->library->lock);
  switch (change) {
    case PxdbChangeUpdated:
    case PxdbChangeAdded:
      if (monitor->queuedForDeletion != 0) {
        Log("Ignoring add callback for a subscription that is queued to be deletet\n");
      } else if (object != nullptr) {
        StateChanged(monitor, object);
      }
      break;
    case PxdbChangeRemoved:
      Removed(monitor, object);
      break;
    case PxdbChangeRemovedUnhealthy:
      RemovedUnhealthy(monitor, object);
      break;
    case PxdbChangeSubscriptionEnded:
      SubscriptionEnded(monitor);
      break;
    default:
      break;
  }
}
