// The entry points of the VM metadata manager and of the VM object monitor.

#include <Python.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/scope_guard.h"
#include "entry_point.h"
#include "module_setup.h"
#include "module_state.h"
#include "moprovider/vm_metadata.h"
#include "moprovider/vm_object_monitor.h"
#include "pybrel/convert.h"
#include "pybrel/formatters.h"
#include "pybrel/gil.h"
#include "xeralib/nukctl.h"

namespace Xera::MoProvider {
namespace {

using Xera::PyTessrUtil::PyXeraVmObjectMonitor;
using Xera::PyTessrUtil::VmMetadataInputs;
using Xera::PyTessrUtil::VmMetadataResults;

const Lindrel::Service::Logger& DefaultLog() { return *Lindrel::Service::Logger::sDefaultLogger; }

std::vector<std::string> Texts(PyObject* list) {
  const Lindrel::Ref<Quelo::Array<std::string>> array = PyObjectToStringArray(list);
  return array ? array->GetValues() : std::vector<std::string>{};
}

PyObject* QueryVmMetadata(PyObject* /*module*/, PyObject* args) {
  PyObject* list = nullptr;
  const char* url = nullptr;
  if (PyArg_ParseTuple(args, "Oz", &list, &url) == 0) {
    return nullptr;
  }
  const std::string datastoreUrl = url != nullptr ? url : "";
  return RunReleased({"QueryVmMetadata", std::nullopt}, [list, datastoreUrl] {
    const std::vector<std::string> vmIds = Texts(list);
    auto results = Lindrel::MakeRef<VmMetadataResults>();
    if (!vmIds.empty()) {
      Xera::PyTessrUtil::RetrieveMetadata(DefaultLog(), vmIds, NukCtl::Xera::XeraUtil::GetXeraContainerIds(),
                                          results);
    } else {
      Xera::PyTessrUtil::RetrieveAllMetadata(DefaultLog(), datastoreUrl, results);
    }
    return PyResult(results);
  });
}

PyObject* UpdateVmMetadata(PyObject* /*module*/, PyObject* args) {
  PyObject* list = nullptr;
  int timeoutMs = 0;
  if (PyArg_ParseTuple(args, "Oi", &list, &timeoutMs) == 0) {
    return nullptr;
  }
  if (timeoutMs < 1) {
    timeoutMs = Xera::PyTessrUtil::kDefaultMetadataTimeoutMs;
  }
  return RunReleased({"UpdateVmMetadata", std::nullopt}, [list, timeoutMs] {
    const Lindrel::Ref<VmMetadataInputs> inputs =
        Lindrel::NarrowToType<VmMetadataInputs>(PyObject_AsQueloAny(list));
    Lindrel::Ref<VmMetadataResults> results;
    Xera::PyTessrUtil::UpdateMetadata(
        DefaultLog(), timeoutMs, inputs.Get(),
        inputs ? NukCtl::Xera::XeraUtil::GetXeraContainerIds() : Xera::PyTessrUtil::ContainerIds{}, results);
    return PyResult(results);
  });
}

PyObject* ClearVmMetadata(PyObject* /*module*/, PyObject* args) {
  int timeoutMs = 0;
  if (PyArg_ParseTuple(args, "i", &timeoutMs) == 0) {
    return nullptr;
  }
  return RunReleased({"ClearVmMetadata", std::nullopt}, [timeoutMs] {
    Lindrel::Ref<VmMetadataResults> results;
    Xera::PyTessrUtil::ClearMetadata(DefaultLog(), timeoutMs, results);
    return PyResult(results);
  });
}

PyObject* VmMonitorWatchObjects(PyObject* /*module*/, PyObject* args) {
  PyObject* list = nullptr;
  if (PyArg_ParseTuple(args, "O", &list) == 0) {
    return nullptr;
  }
  return RunReleased({"VmMonitorWatchObjects", std::nullopt}, [list] {
    PyXeraVmObjectMonitor::VmMonitorWatchObjects(Texts(list));
    return PyResult();
  });
}

PyObject* VmMonitorUnwatchObjects(PyObject* /*module*/, PyObject* args) {
  PyObject* list = nullptr;
  if (PyArg_ParseTuple(args, "O", &list) == 0) {
    return nullptr;
  }
  return RunReleased({"VmMonitorUnwatchObjects", std::nullopt}, [list] {
    PyXeraVmObjectMonitor::VmMonitorUnwatchObjects(Texts(list));
    return PyResult();
  });
}

// The callable that SetObjStatusCallback stored, guarded by the interpreter lock; `stored` says, without
// it, whether one that is not None is there.
PyObject* gStatusCallback = nullptr;
std::atomic<bool> gCallbackStored{false};

// Hand-offs between their start and their end, and whether the exit hook has closed them.
std::atomic<int> gHandOffsInFlight{0};
std::atomic<bool> gHandOffClosed{false};

// Each batch of the monitor, in Python form, to the stored callable.
void HandOffToPython(const Lindrel::Ref<Xera::PyTessrUtil::ObjectStatusBatch>& batch) {
  const Lindrel::Service::Logger& log = Xera::PyTessrUtil::MonitorLog();
  gHandOffsInFlight.fetch_add(1);
  const Platform::ScopeGuard done([] { gHandOffsInFlight.fetch_sub(1); });
  if (gHandOffClosed.load()) {
    log.Warning("Object changed callback skipped: %1", "the process is exiting");
    return;
  }
  if (!gCallbackStored.load(std::memory_order_acquire) || !Pybrel::IsPythonUsable()) {
    log.Warning("Object changed callback is not registered, skipped.");
    return;
  }
  try {
    const Pybrel::GilLock gil;
    PyObject* callback = gStatusCallback;
    if (callback == nullptr || callback == Py_None) {
      log.Warning("Object changed callback is not registered, skipped.");
      return;
    }
    Py_INCREF(callback);
    PyObject* argument = PyObject_FromQueloAny(batch.Get());
    PyObject* result =
        argument != nullptr ? PyObject_CallFunctionObjArgs(callback, argument, nullptr) : nullptr;
    if (result != nullptr) {
      log.Info("Invoke object status changed callback result: %1.",
               Pybrel::PyObjectFormatter::Format(result));
      Py_DECREF(result);
    } else {
      log.Error("Failed to invoke object status changed callback: %1", Pybrel::PyErrFormatter().ToString());
    }
    Py_XDECREF(argument);
    Py_DECREF(callback);
  } catch (const Lindrel::Exception& failure) {
    // The interpreter is going down; nothing is called any more.
    log.Warning("Object changed callback skipped: %1", failure.GetMessage());
  }
}

// Runs with the interpreter lock held throughout.
PyObject* SetObjStatusCallback(PyObject* /*module*/, PyObject* args) {
  PyObject* callback = nullptr;
  if (PyArg_ParseTuple(args, "O", &callback) == 0) {
    return nullptr;
  }
  if (callback != Py_None && PyCallable_Check(callback) == 0) {
    PyErr_SetString(PyExc_RuntimeError, "Callback should be None or a callable object.");
    return nullptr;
  }
  Py_INCREF(callback);
  PyObject* previous = gStatusCallback;
  gStatusCallback = callback;
  gCallbackStored.store(callback != Py_None, std::memory_order_release);
  PyXeraVmObjectMonitor::SetStatusHandOff(&HandOffToPython);
  Py_XDECREF(previous);
  Py_RETURN_TRUE;
}

constexpr MethodSpec kQueryVmMetadata{9, "QueryVmMetadata", Arguments::kPositional,
                                      "Query VM metadata from TESSR", QueryVmMetadata};
constexpr MethodSpec kUpdateVmMetadata{10, "UpdateVmMetadata", Arguments::kPositional, "Update VM metadata",
                                       UpdateVmMetadata};
constexpr MethodSpec kClearVmMetadata{11, "ClearVmMetadata", Arguments::kPositional, "Clear VM metadata",
                                      ClearVmMetadata};
constexpr MethodSpec kVmMonitorWatchObjects{26, "VmMonitorWatchObjects", Arguments::kPositional,
                                            "Register VM monitor object callback", VmMonitorWatchObjects};
constexpr MethodSpec kVmMonitorUnwatchObjects{27, "VmMonitorUnwatchObjects", Arguments::kPositional,
                                              "Unregister VM monitor object callback",
                                              VmMonitorUnwatchObjects};
constexpr MethodSpec kSetObjStatusCallback{33, "SetObjStatusCallback", Arguments::kPositional,
                                           "Register object status changed callback.", SetObjStatusCallback};

const MethodRegistration<kQueryVmMetadata> registerQueryVmMetadata;
const MethodRegistration<kUpdateVmMetadata> registerUpdateVmMetadata;
const MethodRegistration<kClearVmMetadata> registerClearVmMetadata;
const MethodRegistration<kVmMonitorWatchObjects> registerVmMonitorWatchObjects;
const MethodRegistration<kVmMonitorUnwatchObjects> registerVmMonitorUnwatchObjects;
const MethodRegistration<kSetObjStatusCallback> registerSetObjStatusCallback;

}  // namespace

void CloseStatusHandOff() { gHandOffClosed.store(true); }

int StatusHandOffsInFlight() { return gHandOffsInFlight.load(); }

}  // namespace Xera::MoProvider
