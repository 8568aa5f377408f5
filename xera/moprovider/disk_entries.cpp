// The entry points that claim, initialise, remove and unmount the host's disks for the storage cluster,
// each as a host-agent task, and the query of the host's disks and their eligibility.
//
// A task-based entry point converts its arguments on the caller's thread, writes its parameter line
// and narrows the values; a value of another type ends the call there, with nothing posted. None stays
// an empty reference, which the provider reads as an empty list. The operations that remove data take
// the decommission mode out of the maintenance specification.

#include <Python.h>

#include <string>

#include "entry_point.h"
#include "module_state.h"
#include "pybrel/convert.h"
#include "task_work.h"

namespace Xera::MoProvider {
namespace {

using Kiv::Host::MaintenanceSpec;
using Xerasvc::DiskArray;
using Xerasvc::DiskMappingArray;

const Kiv::Xera::Host::DecommissionMode* ModeOf(const Lindrel::Ref<MaintenanceSpec>& spec) {
  return spec != nullptr ? spec->xeraMode.Get() : nullptr;
}

// The methods of one argument list and a task: `Values` is what the disks or mappings narrow to.
template <typename Values, typename Operation>
PyObject* PostListOperation(PyObject* args, const char* logName, CallCounter counter,
                            const char* parameterLine, Operation operation) {
  PyObject* list = nullptr;
  const char* taskId = nullptr;
  if (PyArg_ParseTuple(args, "Os", &list, &taskId) == 0) {
    return nullptr;
  }
  return RunReleased({logName, counter}, [=] {
    const Lindrel::Ref<Quelo::Any> converted = PyObject_AsQueloAny(list);
    ModuleState::Get().Log().Verbose(parameterLine, logName, converted, taskId);
    const Lindrel::Ref<Values> values = Lindrel::NarrowToType<Values>(converted);
    PostTaskOperation(
        taskId, [values, operation](Plendsvc::XeraSystemProvider& provider, const Plendsvc::TaskRef& task,
                                    Lindrel::Ref<Quelo::Any>& result, Plendsvc::FaultRef& fault) {
          Lindrel::Ref<Xerasvc::DiskMapResultArray> results;
          operation(provider, values.Get(), task, results, fault);
          result = results;
        });
    return PyResult();
  });
}

// The methods of an argument list, a maintenance specification, a time-out and a task.
template <typename Values, typename Results, typename Operation>
PyObject* PostEvacuatingOperation(PyObject* args, const char* logName, CallCounter counter,
                                  const char* valuesName, Operation operation) {
  PyObject* list = nullptr;
  PyObject* specObject = nullptr;
  int timeout = 0;
  const char* taskId = nullptr;
  if (PyArg_ParseTuple(args, "OOis", &list, &specObject, &timeout, &taskId) == 0) {
    return nullptr;
  }
  return RunReleased({logName, counter}, [=] {
    const Lindrel::Ref<Quelo::Any> converted = PyObject_AsQueloAny(list);
    const Lindrel::Ref<Quelo::Any> convertedSpec = PyObject_AsQueloAny(specObject);
    ModuleState::Get().Log().Verbose("[%1] %2: %3\nspec: %4\ntimeout: %5, task: %6", logName, valuesName,
                                     converted, convertedSpec, timeout, taskId);
    const Lindrel::Ref<Values> values = Lindrel::NarrowToType<Values>(converted);
    const Lindrel::Ref<MaintenanceSpec> spec = Lindrel::NarrowToType<MaintenanceSpec>(convertedSpec);
    PostTaskOperation(taskId, [values, spec, timeout, operation](
                                  Plendsvc::XeraSystemProvider& provider, const Plendsvc::TaskRef& task,
                                  Lindrel::Ref<Quelo::Any>& result, Plendsvc::FaultRef& fault) {
      Lindrel::Ref<Results> results;
      operation(provider, values.Get(), ModeOf(spec), timeout, task, results, fault);
      result = results;
    });
    return PyResult();
  });
}

PyObject* PyAddDisks(PyObject* /*module*/, PyObject* args) {
  return PostListOperation<DiskArray>(
      args, "PyAddDisks", CallCounter::kAddDisks, "[%1] disks: %2\ntask: %3",
      [](Plendsvc::XeraSystemProvider& provider, const DiskArray* disks, const Plendsvc::TaskRef& task,
         Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
         Plendsvc::FaultRef& fault) { provider.AddDisks(disks, task, results, fault); });
}

PyObject* PyInitializeDisks(PyObject* /*module*/, PyObject* args) {
  return PostListOperation<DiskMappingArray>(
      args, "PyInitializeDisks", CallCounter::kInitializeDisks, "[%1] diskMappings: %2\ntask: %3",
      [](Plendsvc::XeraSystemProvider& provider, const DiskMappingArray* mappings,
         const Plendsvc::TaskRef& task, Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
         Plendsvc::FaultRef& fault) { provider.InitializeDisks(mappings, task, results, fault); });
}

PyObject* PyUnmountDiskMapping(PyObject* /*module*/, PyObject* args) {
  return PostListOperation<DiskMappingArray>(
      args, "PyUnmountDiskMapping", CallCounter::kUnmountDiskMapping, "[%1] diskMappings: %2\n task: %3",
      [](Plendsvc::XeraSystemProvider& provider, const DiskMappingArray* mappings,
         const Plendsvc::TaskRef& task, Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
         Plendsvc::FaultRef& fault) { provider.UnmountDiskMapping(mappings, task, results, fault); });
}

PyObject* PyRemoveDisk(PyObject* /*module*/, PyObject* args) {
  return PostEvacuatingOperation<DiskArray, Xerasvc::DiskResultArray>(
      args, "PyRemoveDisk", CallCounter::kRemoveDisk, "disks",
      [](Plendsvc::XeraSystemProvider& provider, const DiskArray* disks,
         const Kiv::Xera::Host::DecommissionMode* mode, int32_t timeout, const Plendsvc::TaskRef& task,
         Lindrel::Ref<Xerasvc::DiskResultArray>& results,
         Plendsvc::FaultRef& fault) { provider.RemoveDisk(disks, mode, timeout, task, results, fault); });
}

PyObject* PyRemoveDiskMapping(PyObject* /*module*/, PyObject* args) {
  return PostEvacuatingOperation<DiskMappingArray, Xerasvc::DiskMapResultArray>(
      args, "PyRemoveDiskMapping", CallCounter::kRemoveDiskMapping, "diskMappings",
      [](Plendsvc::XeraSystemProvider& provider, const DiskMappingArray* mappings,
         const Kiv::Xera::Host::DecommissionMode* mode, int32_t timeout, const Plendsvc::TaskRef& task,
         Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, Plendsvc::FaultRef& fault) {
        provider.RemoveDiskMapping(mappings, mode, timeout, task, results, fault);
      });
}

PyObject* PyUnmountDiskMappingEx(PyObject* /*module*/, PyObject* args) {
  return PostEvacuatingOperation<DiskMappingArray, Xerasvc::DiskMapResultArray>(
      args, "PyUnmountDiskMappingEx", CallCounter::kUnmountDiskMappingEx, "diskMappings",
      [](Plendsvc::XeraSystemProvider& provider, const DiskMappingArray* mappings,
         const Kiv::Xera::Host::DecommissionMode* mode, int32_t timeout, const Plendsvc::TaskRef& task,
         Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, Plendsvc::FaultRef& fault) {
        provider.UnmountDiskMappingEx(mappings, mode, timeout, task, results, fault);
      });
}

// Runs on the caller's thread, inside the thread pool's enter and leave; the provider takes its lock.
PyObject* PyQueryDisksForXera(PyObject* /*module*/, PyObject* args) {
  PyObject* list = nullptr;
  if (PyArg_ParseTuple(args, "O", &list) == 0) {
    return nullptr;
  }
  return RunReleased({"PyQueryDisksForXera", CallCounter::kQueryDisksForXera, true, true}, [list] {
    const Lindrel::Ref<Quelo::Array<std::string>> names = PyObjectToStringArray(list);
    ModuleState::Get().Log().Verbose("[%1] diskNames: %2", "PyQueryDisksForXera", names);
    Lindrel::Ref<Xerasvc::DiskResultArray> results;
    Provider().QueryDisksForXera(names != nullptr ? &names->GetValues() : nullptr, results);
    return PyResult(results);
  });
}

constexpr MethodSpec kRemoveDisk{1, "RemoveDisk", Arguments::kPositional, "Remove disks from host",
                                 PyRemoveDisk};
constexpr MethodSpec kQueryDisksForXera{2, "QueryDisksForXera", Arguments::kPositional, "Query XERA disks",
                                        PyQueryDisksForXera};
constexpr MethodSpec kAddDisks{3, "AddDisks", Arguments::kPositional, "Add disks to host", PyAddDisks};
constexpr MethodSpec kInitializeDisks{18, "InitializeDisks", Arguments::kPositional,
                                      "Initialize the given disks for XERA on host", PyInitializeDisks};
constexpr MethodSpec kRemoveDiskMapping{19, "RemoveDiskMapping", Arguments::kPositional,
                                        "Remove disk mappings from host", PyRemoveDiskMapping};
constexpr MethodSpec kUnmountDiskMapping{20, "UnmountDiskMapping", Arguments::kPositional,
                                         "Unmount disk mappings from host", PyUnmountDiskMapping};
constexpr MethodSpec kUnmountDiskMappingEx{21, "UnmountDiskMappingEx", Arguments::kPositional,
                                           "Unmount disk mappings with data protection from host",
                                           PyUnmountDiskMappingEx};

const MethodRegistration<kRemoveDisk> registerRemoveDisk;
const MethodRegistration<kQueryDisksForXera> registerQueryDisksForXera;
const MethodRegistration<kAddDisks> registerAddDisks;
const MethodRegistration<kInitializeDisks> registerInitializeDisks;
const MethodRegistration<kRemoveDiskMapping> registerRemoveDiskMapping;
const MethodRegistration<kUnmountDiskMapping> registerUnmountDiskMapping;
const MethodRegistration<kUnmountDiskMappingEx> registerUnmountDiskMappingEx;

}  // namespace
}  // namespace Xera::MoProvider
