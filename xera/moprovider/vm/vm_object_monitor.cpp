// The VM object monitor: the watched set, the queue of changes and its drain.

#include "moprovider/vm_object_monitor.h"

#include <cxxabi.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "base/mutex.h"
#include "plend/agent_types.h"
#include "quelo/primitive.h"
#include "tessr_entry.h"
#include "xeraplend/plend_connection.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/uuid_text.h"
#include "xeraplend/work_items.h"

namespace Xera::PyTessrUtil {
namespace {

constexpr uint8_t kZobObjectEntry = static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT);
constexpr char kInitProperty[] = "vm.objectMonitor.init";
constexpr char kStatusProperty[] = "vm.objectMonitor.objStatusChanged";

// The directory's order of UUIDs: two unsigned 64-bit words, bytes 0 to 7 first.
struct DirectoryOrder {
  static std::pair<uint64_t, uint64_t> Words(const XeraUuid& uuid) {
    uint64_t words[2];
    std::memcpy(words, uuid.bytes, sizeof words);
    return {words[0], words[1]};
  }
  bool operator()(const XeraUuid& a, const XeraUuid& b) const { return Words(a) < Words(b); }
};

// The monitor's state belongs to the process; it is never destroyed, since the compliance library's
// thread and pool threads may still reach it while the process ends.
struct Unit {
  std::atomic<Lindrel::Service::Logger*> logger{nullptr};
  std::atomic<StatusHandOff> handOff{nullptr};

  Platform::Mutex eventLock{"vmmonitor.events"};
  std::deque<ObjectStatusEvent> events;  // Guarded by eventLock.
  bool draining = false;                 // Guarded by eventLock: a drain is scheduled or running.

  Platform::Mutex watchLock{"vmmonitor.watch"};
  std::set<XeraUuid, DirectoryOrder> watched;  // Guarded by watchLock.
};

Unit& GetUnit() {
  static Unit* const unit = new Unit;
  return *unit;
}

void PostDrain() {
  Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper(&PyXeraVmObjectMonitor::ProcessMonitorEvents);
}

void PushProperty(const char* path, Quelo::Any* value, const char* failure) {
  try {
    XeraMgmt::PlendConnection::GetInstance()->GetPlendsvcManager()->UpdateXeraProperty(path, value);
  } catch (const Lindrel::Exception& error) {
    MonitorLog().Error(failure, error.GetMessage());
  } catch (const std::exception& error) {
    MonitorLog().Error(failure, error.what());
  }
}

Lindrel::Ref<Quelo::KeyAnyValue> ElementOf(const ObjectStatusEvent& event, const std::string& uuidText) {
  auto flags = Lindrel::MakeRef<Quelo::Array<bool>>();
  for (const bool flag : {event.compliant, event.accessible, event.deleted, event.apd, event.pdl}) {
    flags->Append(flag);
  }
  auto element = Lindrel::MakeRef<Quelo::KeyAnyValue>();
  element->key = uuidText;
  element->value = flags;
  return element;
}

// An object whose ownership passes between nodes looks deleted for a while; it is not.
void ClearApdDuringOwnerTransfer(ObjectStatusEvent& event, const std::string& uuidText) {
  if (event.deleted && XeraTessrUtil::HasOwnerCandidateEntry(event.uuid)) {
    MonitorLog().Verbose("ZOB owner transfer detected for object %1, clearing APD state.", uuidText);
    event = {event.uuid, true, true, false, false, false};
  }
}

std::string Text(bool flag) { return flag ? "true" : "false"; }

// Visits each text that is an object UUID, under one directory scope; any other text is logged and skipped.
template <typename Visit>
void ForEachObject(const std::vector<std::string>& uuids, Visit visit) {
  if (uuids.empty()) {
    return;
  }
  const XeraTessrUtil::TessrUtil scope;
  for (const std::string& text : uuids) {
    XeraUuid uuid;
    if (XeraTessrUtil::ParseUuid(text, uuid) != XeraTessrUtil::kUuidBytes) {
      MonitorLog().Info("Ignoring invalid XERA object UUID: '%1'", text);
      continue;
    }
    visit(scope, text, uuid);
  }
}

[[noreturn]] void ThrowSystemError(std::string reason) {
  auto fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
  fault->reason = std::move(reason);
  fault->Throw();
}

}  // namespace

const Lindrel::Service::Logger& MonitorLog() {
  const Lindrel::Service::Logger* logger = GetUnit().logger.load(std::memory_order_acquire);
  return logger != nullptr ? *logger : *Lindrel::Service::Logger::sDefaultLogger;
}

PyXeraVmObjectMonitor::PyXeraVmObjectMonitor(const Lindrel::Ref<Lindrel::Service::Logger>& logger) {
  Lindrel::Service::Logger* expected = nullptr;
  Lindrel::Service::Logger* mine = logger.Get();
  mine->IncRef();  // Kept for the life of the process once installed.
  if (!GetUnit().logger.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
    mine->DecRef();
  }
  Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper(&PyXeraVmObjectMonitor::SendMonitorInit);
}

PyXeraVmObjectMonitor::~PyXeraVmObjectMonitor() {
  Unit& unit = GetUnit();
  {
    const std::lock_guard lock(unit.eventLock);
    unit.events.clear();
  }
  const std::lock_guard lock(unit.watchLock);
  unit.watched.clear();
}

void CreatePyXeraVmObjectMonitor(const Lindrel::Service::Logger& parent,
                                 Lindrel::Ref<PyXeraVmObjectMonitor>& monitor) {
  const Lindrel::Ref<Lindrel::Service::Logger> logger = parent.CreateLogger("XeraSystemVMMonitor");
  parent.Info("CreatePyXeraVmObjectMonitor instantiating vm object monitor");
  monitor = Lindrel::MakeRef<PyXeraVmObjectMonitor>(logger);
}

void PyXeraVmObjectMonitor::SendMonitorInit() {
  PushProperty(kInitProperty, nullptr, "Fail to send init msg to plend: %1");
}

void PyXeraVmObjectMonitor::SetStatusHandOff(StatusHandOff handOff) {
  GetUnit().handOff.store(handOff, std::memory_order_release);
}

bool PyXeraVmObjectMonitor::IsWatched(const XeraUuid& uuid) {
  Unit& unit = GetUnit();
  const std::lock_guard lock(unit.watchLock);
  return unit.watched.contains(uuid);
}

void PyXeraVmObjectMonitor::VmMonitorWatchObjects(const std::vector<std::string>& uuids) {
  Unit& unit = GetUnit();
  ForEachObject(uuids, [&](const XeraTessrUtil::TessrUtil& scope, const std::string& text,
                           const XeraUuid& uuid) {
    const std::lock_guard lock(unit.watchLock);
    if (unit.watched.contains(uuid)) {
      MonitorLog().Verbose("Skip already monitored object '%1'.", text);
      return;
    }
    unit.watched.insert(uuid);
    const NUK_ReturnStatus status = scope.MonitorObject(uuid, kZobObjectEntry, &VmMonitorCallback, nullptr);
    if (!scope.IsObjectAccessibleText(text)) {
      // The library reports changes only; an object that is down already is reported now.
      Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper(
          [uuid]() { VmMonitorCallback(&uuid, false, false, false, true, false, nullptr); });
    }
    if (status != NUK_OK) {
      // Not watched after all: a later watch registers it again, and an unwatch does not reach the library.
      unit.watched.erase(uuid);
      MonitorLog().Error("Failed to register with Object Compliance library to monitor object '%1': %2", text,
                         NUK_ReturnStatusToString(status));
      ThrowSystemError("Failed to register xERA object " + text + ": " + NUK_ReturnStatusToString(status));
    }
    MonitorLog().Verbose("Registered monitor for object '%1'", text);
  });
}

void PyXeraVmObjectMonitor::VmMonitorUnwatchObjects(const std::vector<std::string>& uuids) {
  Unit& unit = GetUnit();
  ForEachObject(uuids, [&](const XeraTessrUtil::TessrUtil& scope, const std::string& text,
                           const XeraUuid& uuid) {
    const std::lock_guard lock(unit.watchLock);
    if (unit.watched.erase(uuid) == 0) {
      MonitorLog().Verbose("Ignore unmonitored object '%1'", text);
      return;
    }
    const NUK_ReturnStatus status = scope.ReleaseObject(uuid, kZobObjectEntry, &VmMonitorCallback, nullptr);
    if (status != NUK_OK) {
      MonitorLog().Warning("Failed to unregister with Object Compliance library to unmonitor object '%1': %2",
                           text, NUK_ReturnStatusToString(status));
      ThrowSystemError("Failed to unregister xERA object " + text + ": " + NUK_ReturnStatusToString(status));
    }
    MonitorLog().Verbose("Unregistered monitor for object '%1'", text);
  });
}

void VmMonitorCallback(const XeraUuid* uuid, uint8_t compliant, uint8_t accessible, uint8_t deleted,
                       uint8_t apd, uint8_t pdl, void* /*context*/) {
  Unit& unit = GetUnit();
  const std::lock_guard lock(unit.eventLock);
  unit.events.push_back({*uuid, compliant != 0, accessible != 0, deleted != 0, apd != 0, pdl != 0});
  if (!unit.draining) {
    try {
      PostDrain();
      unit.draining = true;
    } catch (const Lindrel::Exception& error) {
      // No pool to drain on (the process is going down); the change stays queued for the next callback.
      MonitorLog().Error("Cannot schedule the object monitor's drain: %1", error.GetMessage());
    }
  }
}

void PyXeraVmObjectMonitor::ProcessMonitorEvents() {
  Unit& unit = GetUnit();
  for (;;) {
    std::deque<ObjectStatusEvent> batch;
    {
      const std::lock_guard lock(unit.eventLock);
      batch.swap(unit.events);
      if (batch.empty()) {
        unit.draining = false;
        return;
      }
    }
    auto statuses = Lindrel::MakeRef<ObjectStatusBatch>();
    for (ObjectStatusEvent& event : batch) {
      const std::string uuidText = XeraTessrUtil::FormatUuid(event.uuid);
      ClearApdDuringOwnerTransfer(event, uuidText);
      const bool quiet = !event.accessible && !event.deleted && !event.apd && !event.pdl;
      MonitorLog().Log(quiet ? Lindrel::Service::LogLevel::kVerbose : Lindrel::Service::LogLevel::kInfo,
                       "Object %1 compliant: %2, accessible: %3, deleted: %4, APD: %5, PDL: %6", uuidText,
                       Text(event.compliant), Text(event.accessible), Text(event.deleted), Text(event.apd),
                       Text(event.pdl));
      statuses->Append(ElementOf(event, uuidText).Get());
    }
    PushProperty(kStatusProperty, statuses.Get(), "Fail to invoke UpdateXeraProperty: %1");
    if (const StatusHandOff handOff = unit.handOff.load(std::memory_order_acquire); handOff != nullptr) {
      // A failure stays with its batch: the drain must go on, or the queue would never be drained again.
      try {
        handOff(statuses);
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (const std::exception& error) {
        MonitorLog().Error("Failed to invoke object status changed callback: %1", error.what());
      }
    } else {
      MonitorLog().Warning("Object changed callback is not registered, skipped.");
    }
  }
}

}  // namespace Xera::PyTessrUtil
