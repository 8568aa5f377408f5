#pragma once

// The VM object monitor: tells the host agent, and then the daemon's Python code, when a watched storage
// object changes its compliance, accessibility or existence.
//
// For each watched object the monitor registers a monitor of the object's ZOB_OBJECT entry with the
// compliance library, whose thread calls VmMonitorCallback. The callback only queues the change and, when
// no drain is under way, schedules one on the thread pool. A drain takes the whole queue as one batch,
// pushes it to the host agent as "vm.objectMonitor.objStatusChanged" and then hands it to the status
// hand-off (the Python callback), and goes on until the queue is empty; so changes arrive in the order
// they were queued, in batches, one push and one hand-off a batch.
//
// The watched set, the queue and their locks belong to the process, not to a monitor object, and exist
// whether or not a monitor was created: outside service mode the module creates none, and watching,
// unwatching and the callback work all the same. Until a monitor installs its logger, the lines go to the
// process's default logger.

#include <cstdint>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "lindrel/logger.h"
#include "lindrel/object.h"
#include "lindrel/ref.h"
#include "quelo/array.h"
#include "quelo/localizable_message.h"

namespace Xera::PyTessrUtil {

// One change, as the compliance library reported it.
struct ObjectStatusEvent {
  XeraUuid uuid;
  bool compliant = false;
  bool accessible = false;
  bool deleted = false;
  bool apd = false;
  bool pdl = false;
};

// One element a change of the batch, in queue order: the object's UUID text and a boolean array of
// compliant, accessible, deleted, APD, PDL.
using ObjectStatusBatch = Quelo::DataArray<Quelo::KeyAnyValue>;

// What a drain calls with each batch after the host agent's push, on a pool thread holding no lock of
// the monitor. Null: none is registered, which the drain logs.
using StatusHandOff = void (*)(const Lindrel::Ref<ObjectStatusBatch>& batch);

class PyXeraVmObjectMonitor : public Lindrel::ObjectImpl {
 public:
  // Installs `logger` as the unit's logger unless one is (the first monitor's stays), and schedules the
  // init push to the host agent ("vm.objectMonitor.init").
  explicit PyXeraVmObjectMonitor(const Lindrel::Ref<Lindrel::Service::Logger>& logger);
  // Empties the queue and the watched set; compliance monitors still registered stay registered.
  ~PyXeraVmObjectMonitor() override;

  // Watches each object of the list in order (null or empty: nothing). Texts that are not UUIDs are
  // logged and skipped, objects already watched too. An object that is inaccessible now gets an APD
  // change queued at once. Throws Quelo::Fault::SystemError when the compliance library refuses a
  // registration; that object is not watched, and the texts after it are not handled.
  static void VmMonitorWatchObjects(const std::vector<std::string>& uuids);
  // Stops watching each object of the list; texts that are not UUIDs or not watched are logged. Throws
  // Quelo::Fault::SystemError when the compliance library refuses a release; that object is no longer
  // watched, and the texts after it are not handled.
  static void VmMonitorUnwatchObjects(const std::vector<std::string>& uuids);

  static bool IsWatched(const XeraUuid& uuid);

  // The hand-off of each batch; replaces the previous one. Thread-safe.
  static void SetStatusHandOff(StatusHandOff handOff);

  // The drain's body; public so that the scheduled work item can reach it.
  static void ProcessMonitorEvents();
  static void SendMonitorInit();
};

// Creates the logger "XeraSystemVMMonitor" below `parent` and a monitor with it into `monitor`.
void CreatePyXeraVmObjectMonitor(const Lindrel::Service::Logger& parent,
                                 Lindrel::Ref<PyXeraVmObjectMonitor>& monitor);

// The compliance library's callback: queues one change. `context` is not read.
void VmMonitorCallback(const XeraUuid* uuid, uint8_t compliant, uint8_t accessible, uint8_t deleted,
                       uint8_t apd, uint8_t pdl, void* context);

// The logger that the monitor, the metadata manager's datastore lookup and the accessibility entry
// points write to.
const Lindrel::Service::Logger& MonitorLog();

}  // namespace Xera::PyTessrUtil
