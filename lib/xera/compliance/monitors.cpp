// Object monitors: their records, subscriptions and removal, registration and release, and the
// directory status that decides when they are subscribed.

#include <mutex>
#include <new>

#include "base/uuid_format.h"
#include "library_context.h"
#include "pendra/log.h"
#include "status/return_status.h"
#include "xera_pxdb_tessr.h"

namespace {

// Both bits of the directory's status word: active, and the arena mapped.
inline constexpr uint32_t kDirectoryUsable = 0x3;

// A registration is identified by these four values together. The synchronous flag is not
// compared, so a repeated registration that differs only in that flag shares the existing record
// and keeps its mode.
bool Matches(const XeraComplianceMonitor* monitor, const XeraUuid& uuid, uint8_t entryType,
             XeraComplianceStatusCb callback, void* argument) {
  return monitor->uuid == uuid && monitor->entryType == entryType && monitor->callback == callback &&
         monitor->argument == argument;
}

// The list is circular and `list` is its head, not a record, so an empty list, whose head links to
// itself, gives no call. The function may unlink or free the record it is given, but not the one
// after it, whose link has already been read.
template <typename Function>
void ForEachMonitor(XeraListLinks* list, const Function& function) {
  for (XeraListLinks* link = list->next; link != list;) {
    XeraListLinks* const next = link->next;  // The function may take the record off the list.
    function(Compliance_MonitorOf(link));
    link = next;
  }
}

// The first monitor on the list that matches, queued for deletion or not.
XeraComplianceMonitor* FindMonitor(XeraComplianceContext* library, const XeraUuid& uuid, uint8_t entryType,
                                   XeraComplianceStatusCb callback, void* argument) {
  XeraComplianceMonitor* found = nullptr;
  ForEachMonitor(&library->monitors, [&](XeraComplianceMonitor* monitor) {
    // The walk has no early exit, so the null test is what keeps the first match from being
    // replaced by a later one.
    if (found == nullptr && Matches(monitor, uuid, entryType, callback, argument)) {
      found = monitor;
    }
  });
  return found;
}

// A monitor callback holds the library lock that registration and release take.
NUK_ReturnStatus RefuseFromCallback(const char* operation) {
  if (ComplianceCallbackScope::Library() == nullptr) {
    return NUK_OK;
  }
  Warning("%s cannot be called from a monitor callback\n", operation);
  return NUK_NOT_PERMITTED;
}

}  // namespace

// Returns a record that is on no list and not subscribed, or null when memory runs out. The fields
// not set here keep the values of the empty initializer. Linking and subscribing are left to
// Compliance_AddMonitor.
XeraComplianceMonitor* Compliance_NewMonitor(XeraComplianceContext* library, const XeraUuid& uuid,
                                             uint8_t entryType, XeraComplianceStatusCb callback,
                                             void* argument, uint8_t synchronous) {
  auto* monitor = new (std::nothrow) XeraComplianceMonitor{};
  if (monitor == nullptr) {
    return nullptr;
  }
  monitor->library = library;
  monitor->synchronous = synchronous;
  monitor->uuid = uuid;
  monitor->entryType = entryType;
  monitor->callback = callback;
  monitor->argument = argument;
  // Compliance_AddMonitor subscribes before it links, and a failed subscription unlinks the
  // record, so the link must be initialized even though it is on no list yet.
  monitor->link.Init();
  monitor->link.monitor = monitor;
  // The registration that creates the record holds the first reference. Equal registrations add
  // one each and every release takes one away.
  monitor->refCount = 1;
  return monitor;
}

// Ends the record's life, so no notification that carries its pointer may still be due. The
// database entry is deleted only for a real UUID, and the result of that is ignored because the
// record goes regardless.
void Compliance_FreeMonitor(XeraComplianceMonitor* monitor) {
  if (!monitor->uuid.IsNull()) {
    (void)Pxdb_DeleteEntry(monitor->library->database, &monitor->uuid);
  }
  // Compliance_RemoveMonitor has unlinked the record before it calls here, so on that path this is
  // a second unlink and has to do nothing.
  monitor->link.Unlink();
  delete monitor;
}

// Runs under the library lock, which both callers hold. After a failure the record belongs to the
// retired list: the caller must neither free it nor put it on the monitor list.
NUK_ReturnStatus Compliance_SubscribeMonitor(XeraComplianceMonitor* monitor) {
  XeraComplianceContext* library = monitor->library;
  const auto subscribe = monitor->synchronous != 0 ? Pxdb_SubscribeExplicitSync : Pxdb_SubscribeExplicit;
  uint32_t count = 0;
  const NUK_ReturnStatus status = subscribe(library->database, monitor->entryType, &monitor->uuid, nullptr,
                                            Compliance_EventCallback, monitor, &count);
  // Added before the status is looked at, because a call that fails may already have started some
  // subscriptions. If it fails after starting two, both counters still rise by two.
  library->outstanding += count;
  monitor->outstanding += count;
  if (status != NUK_OK) {
    // The database may still end records that it had begun to subscribe, and those notifications carry
    // this record: it is kept, silent, until the library stops.
    monitor->queuedForDeletion = 1;
    // A record has one link, so it must leave the monitor list before it joins the retired one.
    // Compliance_StatusCallback may be walking the monitor list at this moment, which is why that
    // walk reads the next link in advance.
    monitor->link.Unlink();
    monitor->link.InsertBefore(&library->retired);
  }
  return status;
}

// Called under the library lock once the last reference is gone. The record leaves the list at
// once, so a new registration with the same values gets a fresh record instead of reviving this
// one. The caller must not use the pointer afterwards, since it may be freed.
void Compliance_RemoveMonitor(XeraComplianceMonitor* monitor) {
  XeraComplianceContext* library = monitor->library;
  monitor->queuedForDeletion = 1;
  monitor->link.Unlink();
  // Zero means that no notification still carries the record, for example because it was
  // registered and released while the directory was inactive.
  if (monitor->outstanding == 0) {
    Compliance_FreeMonitor(monitor);
    return;
  }
  // Still subscribed, whether or not the directory is active now: its final end notification frees it.
  uint32_t started = 0;
  (void)Pxdb_UnSubscribeExplicit(library->database, monitor->entryType, &monitor->uuid, nullptr,
                                 Compliance_EventCallback, monitor, &started);
}

// Acts on the change from inactive to active only: a repeated active status subscribes nothing,
// and a disabled one just stores the flag.
void Compliance_StatusCallback(void* context, uint32_t status) {
  auto* library = static_cast<XeraComplianceContext*>(context);
  // Both bits are required: a status of 0x1 or 0x2 gives 0, while 0x3 gives 1, with or without
  // higher bits.
  const uint32_t active = (status & kDirectoryUsable) == kDirectoryUsable ? 1 : 0;
  {
    const std::lock_guard lock(*library->lock);
    // Must be worked out before the next line overwrites the old state.
    const bool activated = library->active == 0 && active == 1;
    library->active = active;
    if (activated) {
      // This is where monitors that were added while the directory was inactive get their
      // subscription. One that fails moves itself to the retired list during the walk, and the
      // rest are still tried.
      ForEachMonitor(&library->monitors, [](XeraComplianceMonitor* monitor) {
        // A monitor whose subscription has not ended yet stays as it is.
        if (monitor->outstanding == 0) {
          (void)Compliance_SubscribeMonitor(monitor);
        }
      });
    }
  }
  Log("TESSR is now %s\n", active == 1 ? "active" : "disabled");
}

NUK_ReturnStatus Compliance_AddMonitor(XeraComplianceContext* library, const XeraUuid& uuid,
                                       uint8_t entryType, XeraComplianceStatusCb callback, void* argument,
                                       uint8_t synchronous) {
  // Held from the search to the insertion. Otherwise the directory could become active after the
  // test of `active` but before the record is listed, and the record would never be subscribed by
  // that activation.
  const std::lock_guard lock(*library->lock);
  XeraComplianceMonitor* same = FindMonitor(library, uuid, entryType, callback, argument);
  if (same != nullptr && same->queuedForDeletion == 0) {
    // No second subscription is made. Two equal registrations leave a count of 2 and need two
    // releases.
    ++same->refCount;
    return NUK_OK;
  }
  XeraComplianceMonitor* monitor =
      Compliance_NewMonitor(library, uuid, entryType, callback, argument, synchronous);
  if (monitor == nullptr) {
    return NUK_NO_MEMORY;
  }
  if (library->active != 0) {
    const NUK_ReturnStatus status = Compliance_SubscribeMonitor(monitor);
    if (status != NUK_OK) {
      // The record is already on the retired list, so it is not freed here. It never reached the
      // monitor list, so a later release does not find it.
      return status;
    }
    Log("Registered monitor for " XERA_UUID_FORMAT " type %d: %s\n", XERA_UUID_ARGS(uuid), entryType,
        NUK_ReturnStatusToString(status));
  }
  // Inserting before the head of a circular list appends at its end, so monitors are subscribed in
  // the order of their registration.
  monitor->link.InsertBefore(&library->monitors);
  Log("Add monitor for " XERA_UUID_FORMAT " type %d to subscription list: %s\n", XERA_UUID_ARGS(uuid),
      entryType, NUK_ReturnStatusToString(NUK_OK));
  return NUK_OK;
}

NUK_ReturnStatus XeraCompliance_Monitor(XeraComplianceContext* handle, XeraUuid uuid, uint32_t entryType,
                                        XeraComplianceStatusCb callback, void* argument) {
  if (!Compliance_IsRunning(handle)) {
    return NUK_NOT_INITIALIZED;
  }
  if (NUK_ReturnStatus refused = RefuseFromCallback("XeraCompliance_Monitor"); refused != NUK_OK) {
    return refused;
  }
  // The type is narrowed to 8 bits just as in XeraCompliance_Release, so that both look for the
  // same value.
  return Compliance_AddMonitor(handle, uuid, static_cast<uint8_t>(entryType), callback, argument, 0);
}

NUK_ReturnStatus XeraCompliance_Release(XeraComplianceContext* handle, XeraUuid uuid, uint32_t entryType,
                                        XeraComplianceStatusCb callback, void* argument) {
  if (!Compliance_IsRunning(handle)) {
    return NUK_NOT_INITIALIZED;
  }
  if (NUK_ReturnStatus refused = RefuseFromCallback("XeraCompliance_Release"); refused != NUK_OK) {
    return refused;
  }
  const auto type = static_cast<uint8_t>(entryType);
  NUK_ReturnStatus status = NUK_OK;
  // Stays -1 in the log when no monitor matches.
  int reported = -1;
  {
    const std::lock_guard lock(*handle->lock);
    XeraComplianceMonitor* monitor = FindMonitor(handle, uuid, type, callback, argument);
    if (monitor == nullptr) {
      status = NUK_NOT_FOUND;
    } else {
      // Copied out because Compliance_RemoveMonitor may free the record, and the log line comes
      // after that.
      reported = static_cast<int>(--monitor->refCount);
      if (monitor->refCount == 0) {
        Compliance_RemoveMonitor(monitor);
      }
    }
  }
  Log("Unregistered monitor for " XERA_UUID_FORMAT " refcount %d  type %d: %s\n", XERA_UUID_ARGS(uuid),
      reported, type, NUK_ReturnStatusToString(status));
  return status;
}
