// The entry points that take this host into and out of maintenance mode and decommission (evacuate) or
// recommission it, each as a host-agent task.
//
// The provider's maintenance-mode operations finish their task from work of their own; the evacuation
// first derives the decommission mode, which may end the task without the provider. The time-out of the
// maintenance-mode calls is logged only: the provider's operations take none.

#include <Python.h>

#include <string>

#include "entry_point.h"
#include "module_state.h"
#include "pybrel/convert.h"
#include "task_work.h"

namespace Xera::MoProvider {
namespace {

using Kiv::Host::MaintenanceSpec;
using Mode = Plendsvc::XeraSystemProvider::HostDecommissionMode;

PyObject* PyEnterMaintenanceMode(PyObject* /*module*/, PyObject* args) {
  PyObject* specObject = nullptr;
  int timeout = 0;
  const char* taskId = nullptr;
  if (PyArg_ParseTuple(args, "Ois", &specObject, &timeout, &taskId) == 0) {
    return nullptr;
  }
  return RunReleased({"PyEnterMaintenanceMode", CallCounter::kEnterMaintenanceMode}, [=] {
    const Lindrel::Ref<Quelo::Any> converted = PyObject_AsQueloAny(specObject);
    ModuleState::Get().Log().Verbose("[%1] spec: %2\n timeout: %3, task: %4", "PyEnterMaintenanceMode",
                                     converted, timeout, taskId);
    const Lindrel::Ref<MaintenanceSpec> spec = Lindrel::NarrowToType<MaintenanceSpec>(converted);
    PostTaskOperation(
        taskId,
        [spec](Plendsvc::XeraSystemProvider& provider, const Plendsvc::TaskRef& task,
               Lindrel::Ref<Quelo::Any>&,
               Plendsvc::FaultRef&) { provider.EnterMaintenanceMode(spec.Get(), task); },
        TaskEnd::kByOperation);
    return PyResult();
  });
}

PyObject* PyExitMaintenanceMode(PyObject* /*module*/, PyObject* args) {
  int timeout = 0;
  const char* taskId = nullptr;
  if (PyArg_ParseTuple(args, "is", &timeout, &taskId) == 0) {
    return nullptr;
  }
  return RunReleased({"PyExitMaintenanceMode", CallCounter::kExitMaintenanceMode}, [=] {
    ModuleState::Get().Log().Verbose("[%1] timeout: %2 task: %3", "PyExitMaintenanceMode", timeout, taskId);
    PostTaskOperation(
        taskId,
        [](Plendsvc::XeraSystemProvider& provider, const Plendsvc::TaskRef& task, Lindrel::Ref<Quelo::Any>&,
           Plendsvc::FaultRef&) { provider.ExitMaintenanceMode(task); },
        TaskEnd::kByOperation);
    return PyResult();
  });
}

// The evacuation's work: the decommission mode from the specification and the cluster's size, then the
// provider's evacuation in that mode, unless the mode was refused.
void Evacuate(Plendsvc::XeraSystemProvider& provider, const MaintenanceSpec* spec, int32_t timeout,
              const Plendsvc::TaskRef& task, Plendsvc::FaultRef& fault) {
  const Lindrel::Service::Logger& log = ModuleState::Get().Log();
  uint32_t nodes = 0;
  {
    const std::lock_guard lock(provider);
    Lindrel::Ref<Kiv::Xera::Host::ClusterStatus> status;
    provider.QueryHostStatus(status);
    nodes = status != nullptr && status->GetMemberUuid() != nullptr
                ? static_cast<uint32_t>(status->GetMemberUuid()->GetSize())
                : 0;
  }
  Mode mode = Plendsvc::XeraSystemProvider::kModeNone;
  bool recognised = true;
  Plendsvc::DeriveHostDecommissionMode(spec, nodes, mode, recognised, fault, log);
  if (fault != nullptr) {
    const std::string message = fault->_GetType()->GetName();
    if (!recognised) {
      log.Error("Failed to marshal decommission mode %1: %2", static_cast<int32_t>(mode), message);
    } else {
      log.Error("Decommission mode %1 unsupported on this host: %2", static_cast<int32_t>(mode), message);
    }
    return;
  }
  log.Info("Number of nodes in cluster: %1. Decommission mode: %2", nodes,
           Plendsvc::HostDecommissionModeToString(mode));
  provider.EvacuateNode(mode, timeout, task, fault);
}

PyObject* PyEvacuateNode(PyObject* /*module*/, PyObject* args) {
  PyObject* specObject = nullptr;
  int timeout = 0;
  const char* taskId = nullptr;
  if (PyArg_ParseTuple(args, "Ois", &specObject, &timeout, &taskId) == 0) {
    return nullptr;
  }
  return RunReleased({"PyEvacuateNode", CallCounter::kEvacuateNode}, [=] {
    const Lindrel::Ref<Quelo::Any> converted = PyObject_AsQueloAny(specObject);
    ModuleState::Get().Log().Verbose("[%1] spec: %2\ntimeout: %3, task: %4", "PyEvacuateNode", converted,
                                     timeout, taskId);
    const Lindrel::Ref<MaintenanceSpec> spec = Lindrel::NarrowToType<MaintenanceSpec>(converted);
    PostTaskOperation(
        taskId,
        [spec, timeout](Plendsvc::XeraSystemProvider& provider, const Plendsvc::TaskRef& task,
                        Lindrel::Ref<Quelo::Any>&,
                        Plendsvc::FaultRef& fault) { Evacuate(provider, spec.Get(), timeout, task, fault); },
        TaskEnd::kResult);
    return PyResult();
  });
}

PyObject* PyRecommissionNode(PyObject* /*module*/, PyObject* args) {
  const char* taskId = nullptr;
  if (PyArg_ParseTuple(args, "s", &taskId) == 0) {
    return nullptr;
  }
  return RunReleased({"PyRecommissionNode", CallCounter::kRecommissionNode}, [=] {
    ModuleState::Get().Log().Verbose("[%1] task: %2", "PyRecommissionNode", taskId);
    PostTaskOperation(
        taskId,
        [](Plendsvc::XeraSystemProvider& provider, const Plendsvc::TaskRef& task, Lindrel::Ref<Quelo::Any>&,
           Plendsvc::FaultRef& fault) { provider.RecommissionNode(task, fault); },
        TaskEnd::kResult);
    return PyResult();
  });
}

constexpr MethodSpec kEnterMaintenanceMode{5, "EnterMaintenanceMode", Arguments::kPositional,
                                           "XERA EnterMaintenanceMode work", PyEnterMaintenanceMode};
constexpr MethodSpec kExitMaintenanceMode{6, "ExitMaintenanceMode", Arguments::kPositional,
                                          "XERA ExitMaintenanceMode work", PyExitMaintenanceMode};
constexpr MethodSpec kEvacuateNode{23, "EvacuateNode", Arguments::kPositional,
                                   "Evacuate host from XERA cluster", PyEvacuateNode};
constexpr MethodSpec kRecommissionNode{24, "RecommissionNode", Arguments::kPositional,
                                       "Recommission host to XERA cluster", PyRecommissionNode};

const MethodRegistration<kEnterMaintenanceMode> registerEnterMaintenanceMode;
const MethodRegistration<kExitMaintenanceMode> registerExitMaintenanceMode;
const MethodRegistration<kEvacuateNode> registerEvacuateNode;
const MethodRegistration<kRecommissionNode> registerRecommissionNode;

}  // namespace
}  // namespace Xera::MoProvider
