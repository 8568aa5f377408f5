// The entry points of the extended system object ("xeraSystemEx"), the LMQ statistics of VMs' objects,
// and the policy of one object.

#include <Python.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "entry_point.h"
#include "fennlib/fennlib.h"
#include "module_state.h"
#include "pendra/msg_list.h"
#include "pendra/str.h"
#include "pybrel/convert.h"

namespace Xera::MoProvider {
namespace {

using OptionalInt = Lindrel::Optional<int>;

// The extended system object, held for the call; Quelo::Fault::NotSupported while there is none.
Lindrel::Ref<Kiv::Host::XeraSystemEx> SystemEx() {
  Lindrel::Ref<Kiv::Host::XeraSystemEx> systemEx = ModuleState::Get().SystemEx();
  if (systemEx == nullptr) {
    Lindrel::MakeRef<Quelo::Fault::NotSupported>()->Throw();
  }
  return systemEx;
}

// Converts Python arguments while the interpreter lock is held; false, with the Python error set, when
// one does not convert.
template <typename Convert>
bool ConvertHeld(Convert&& convert) {
  try {
    convert();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    ConvertException(std::current_exception());
    return false;
  }
}

PyObject* PyGetZobObjects(PyObject* /*module*/, PyObject* /*args*/) {
  return RunReleased({"PyGetZobObjects", std::nullopt}, [] {
    Lindrel::Ref<Quelo::Array<std::string>> result;
    SystemEx()->GetZobObjects(result);
    return PyResult(result);
  });
}

PyObject* PyGetZobObjectStats(PyObject* /*module*/, PyObject* args) {
  const char* object = nullptr;
  if (PyArg_ParseTuple(args, "s", &object) == 0) {
    return nullptr;
  }
  const std::string zobObj = object;
  return RunReleased({"PyGetZobObjectStats", std::nullopt}, [zobObj] {
    Lindrel::Ref<Quelo::DataArray<Kiv::KeyValue>> result;
    SystemEx()->GetZobObjectStats(zobObj, result);
    return PyResult(result);
  });
}

PyObject* PyGetZobClientRoleStats(PyObject* /*module*/, PyObject* /*args*/) {
  return RunReleased({"PyGetZobClientRoleStats", std::nullopt}, [] {
    Lindrel::Ref<Quelo::DataArray<Kiv::KeyValue>> result;
    SystemEx()->GetZobClientRoleStats(result);
    return PyResult(result);
  });
}

PyObject* PyQuerySyncingXeraObjects(PyObject* /*module*/, PyObject* args) {
  PyObject* uuids = Py_None;
  PyObject* start = Py_None;
  PyObject* limit = Py_None;
  PyObject* includeSummary = Py_None;
  if (PyArg_ParseTuple(args, "|OOOO", &uuids, &start, &limit, &includeSummary) == 0) {
    return nullptr;
  }
  return RunReleased({"PyQuerySyncingXeraObjects", std::nullopt}, [=] {
    const Lindrel::Ref<Kiv::Host::XeraSystemEx> systemEx = SystemEx();
    const Lindrel::Ref<Quelo::Array<std::string>> list = PyObjectToStringArray(uuids);
    const OptionalInt first = PyObject_AsQueloPrimitive<OptionalInt>(start);
    const OptionalInt most = PyObject_AsQueloPrimitive<OptionalInt>(limit);
    const Lindrel::Optional<bool> summary =
        PyObject_AsQueloPrimitive<Lindrel::Optional<bool>>(includeSummary);
    Lindrel::Ref<Kiv::Xera::Host::XeraSyncingObjectQueryResult> result;
    systemEx->QuerySyncingXeraObjects(list.Get(), first, most, summary, result);
    return PyResult(result);
  });
}

PyObject* PyGetAssociatedObjects(PyObject* /*module*/, PyObject* args) {
  const char* profile = nullptr;
  PyObject* generation = nullptr;
  PyObject* start = nullptr;
  PyObject* limit = nullptr;
  if (PyArg_ParseTuple(args, "sOOO", &profile, &generation, &start, &limit) == 0) {
    return nullptr;
  }
  const std::string rotkProfileId = profile;
  OptionalInt rotkGenerationNumber;
  OptionalInt first;
  OptionalInt most;
  if (!ConvertHeld([&] {
        rotkGenerationNumber = PyObject_AsQueloPrimitive<OptionalInt>(generation);
        first = PyObject_AsQueloPrimitive<OptionalInt>(start);
        most = PyObject_AsQueloPrimitive<OptionalInt>(limit);
      })) {
    return nullptr;
  }
  ModuleState::Get().Log().Verbose("PyGetAssociatedObjects rotkProfileId: %1", rotkProfileId);
  return RunReleased({"PyGetAssociatedObjects", std::nullopt}, [=] {
    if (ModuleState::Get().SystemEx() == nullptr) {
      ModuleState::Get().Log().Error("PyGetAssociatedObjects xeraSystemEx not initialized");
    }
    Lindrel::Ref<Kiv::Xera::Host::XeraAssociatedObjectsResult> result;
    SystemEx()->GetAssociatedObjects(rotkProfileId, rotkGenerationNumber, first, most, result);
    return PyResult(result);
  });
}

PyObject* PyGetAssociatedRotkProfile(PyObject* /*module*/, PyObject* args) {
  PyObject* list = nullptr;
  if (PyArg_ParseTuple(args, "O", &list) == 0) {
    return nullptr;
  }
  Lindrel::Ref<Quelo::Array<std::string>> uuids;
  if (!ConvertHeld([&] { uuids = PyObjectToStringArray(list); })) {
    return nullptr;
  }
  return RunReleased({"PyGetAssociatedRotkProfile", std::nullopt}, [uuids] {
    Lindrel::Ref<Quelo::DataArray<Kiv::Xera::Host::XeraObjectProfileInfo>> result;
    SystemEx()->GetAssociatedRotkProfile(uuids.Get(), result);
    return PyResult(result);
  });
}

constexpr char kBadVmId[] = "Can't convert string for vmInstanceId";
constexpr char kBadObjectUuid[] = "Can't convert string for objUuid";

// The ASCII text of a Python str; empty, with `failure` logged, for anything else.
std::string AsciiText(PyObject* object, const char* failure) {
  PyObject* bytes = PyUnicode_Check(object) != 0 ? PyUnicode_AsASCIIString(object) : nullptr;
  if (bytes == nullptr) {
    PyErr_Clear();
    Lindrel::Service::Logger::sDefaultLogger->Error("%1", failure);
    return {};
  }
  std::string text(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return text;
}

// The VM map, read with the interpreter lock held; false, with the Python error set, for a VM whose
// objects are not a list or tuple.
bool ReadVmMap(PyObject* dictionary, Plendsvc::VmObjectMap& vms) {
  PyObject* keys = PyDict_Keys(dictionary);
  if (keys == nullptr) {
    return false;
  }
  bool good = true;
  for (Py_ssize_t i = 0; good && i < PyList_GET_SIZE(keys); ++i) {
    PyObject* key = PyList_GET_ITEM(keys, i);
    const std::string vmId = AsciiText(key, kBadVmId);
    PyObject* objects = PyDict_GetItem(dictionary, key);
    if (objects == nullptr) {
      continue;
    }
    if (PyList_Check(objects) == 0 && PyTuple_Check(objects) == 0) {
      PyErr_Format(PyExc_TypeError, "The objects of VM '%s' are not a list", vmId.c_str());
      good = false;
      break;
    }
    std::vector<std::string>& entry = vms[vmId];
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(objects);
    entry.reserve(entry.size() + static_cast<size_t>(count));
    for (Py_ssize_t j = 0; j < count; ++j) {
      entry.push_back(AsciiText(PySequence_Fast_GET_ITEM(objects, j), kBadObjectUuid));
    }
  }
  Py_DECREF(keys);
  return good;
}

PyObject* PyQueryXeraLmqStats(PyObject* /*module*/, PyObject* args) {
  PyObject* hostList = nullptr;
  PyObject* dictionary = nullptr;
  if (PyArg_ParseTuple(args, "OO!", &hostList, &PyDict_Type, &dictionary) == 0) {
    return nullptr;
  }
  Plendsvc::VmObjectMap vms;
  if (!ReadVmMap(dictionary, vms)) {
    return nullptr;
  }
  Lindrel::Ref<Quelo::Array<std::string>> hosts;
  if (!ConvertHeld([&] { hosts = PyObjectToStringArray(hostList); })) {
    return nullptr;
  }
  return RunReleased({"PyQueryXeraLmqStats", CallCounter::kQueryXeraLmqStats, true, true}, [&] {
    Lindrel::Ref<Kiv::Xera::Host::LmqStats> stats;
    Provider().QueryXeraLmqStats(hosts ? hosts->GetValues() : std::vector<std::string>{}, vms, stats);
    return PyResult(stats);
  });
}

[[noreturn]] void ThrowSystemError(const std::string& reason) {
  auto fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
  fault->reason = reason;
  fault->Throw();
}

PyObject* PySetXeraObjectPolicy(PyObject* /*module*/, PyObject* args) {
  const char* uuid = nullptr;
  const char* policy = nullptr;
  if (PyArg_ParseTuple(args, "ss", &uuid, &policy) == 0) {
    return nullptr;
  }
  const std::string uuidText = uuid;
  const std::string policyText = policy;
  return RunReleased({"PySetXeraObjectPolicy", std::nullopt}, [&] {
    char* prefix = Fennlib_GetURIPrefix(FENNLIB_OBJECT_XERA);
    char* object = prefix != nullptr ? Str_Asprintf(nullptr, "%s%s", prefix, uuidText.c_str()) : nullptr;
    free(prefix);
    if (object == nullptr) {
      ThrowSystemError("Cannot form the identifier of object " + uuidText);
    }
    MsgList* messages = nullptr;
    const FennlibError error = Fennlib_SetPolicy(object, policyText.c_str(), 0, nullptr, &messages);
    free(object);
    char* english = MsgList_ToEnglishString(messages);
    const std::string explanation = english != nullptr ? english : "";
    free(english);
    MsgList_Free(messages);
    if (Fennlib_GetErrorType(error) != FENNLIB_ERR_SUCCESS) {
      ModuleState::Get().Log().Error("[%1] Failed to update policy for object %2: %3",
                                     "PySetXeraObjectPolicy", uuidText, explanation);
      ThrowSystemError(explanation);
    }
    return PyResult();
  });
}

constexpr MethodSpec kGetZobObjects{28, "GetZobObjects", Arguments::kPositional,
                                    "Get all XERA ZOB Object UUIDs", PyGetZobObjects};
constexpr MethodSpec kGetZobObjectStats{29, "GetZobObjectStats", Arguments::kPositional,
                                        "Get the stats for the given ZOB Object", PyGetZobObjectStats};
constexpr MethodSpec kGetZobClientRoleStats{30, "GetZobClientRoleStats", Arguments::kPositional,
                                            "Get aggregate stats for ZOB Client Role",
                                            PyGetZobClientRoleStats};
constexpr MethodSpec kQuerySyncingXeraObjects{34, "QuerySyncingXeraObjects", Arguments::kPositional,
                                              "Query syncing xERA objects.", PyQuerySyncingXeraObjects};
constexpr MethodSpec kQueryXeraLmqStats{35, "QueryXeraLmqStats", Arguments::kPositional,
                                        "Query xERA LMQ stats.", PyQueryXeraLmqStats};
constexpr MethodSpec kGetAssociatedObjects{37, "GetAssociatedObjects", Arguments::kPositional,
                                           "Get xERA objects associated with a policy.",
                                           PyGetAssociatedObjects};
constexpr MethodSpec kGetAssociatedRotkProfile{38, "GetAssociatedRotkProfile", Arguments::kPositional,
                                               "Get xERA objects' associated profile.",
                                               PyGetAssociatedRotkProfile};
constexpr MethodSpec kSetXeraObjectPolicy{39, "SetXeraObjectPolicy", Arguments::kPositional,
                                          "Set policy to specified xERA object.", PySetXeraObjectPolicy};

const MethodRegistration<kGetZobObjects> registerGetZobObjects;
const MethodRegistration<kGetZobObjectStats> registerGetZobObjectStats;
const MethodRegistration<kGetZobClientRoleStats> registerGetZobClientRoleStats;
const MethodRegistration<kQuerySyncingXeraObjects> registerQuerySyncingXeraObjects;
const MethodRegistration<kQueryXeraLmqStats> registerQueryXeraLmqStats;
const MethodRegistration<kGetAssociatedObjects> registerGetAssociatedObjects;
const MethodRegistration<kGetAssociatedRotkProfile> registerGetAssociatedRotkProfile;
const MethodRegistration<kSetXeraObjectPolicy> registerSetXeraObjectPolicy;

}  // namespace
}  // namespace Xera::MoProvider
