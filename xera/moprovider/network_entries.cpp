// The entry points of the host's storage network interfaces, and the configuration update, which takes
// a new host configuration with optional settings of each interface and applies them as a host-agent
// task.

#include <Python.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "entry_point.h"
#include "module_state.h"
#include "pybrel/convert.h"
#include "quelo/localizable_message.h"
#include "task_work.h"
#include "xeralib/exceptions.h"
#include "xeralib/plugin.h"
#include "xeralib/xera_info.h"

namespace Xera::MoProvider {
namespace {

using Xerasvc::XeraNicConfig;

// The fault carries the name of the argument, not its value, so a caller that wants the value on
// record logs it first.
[[noreturn]] void ThrowInvalidArgument(const std::string& property) {
  auto fault = Lindrel::MakeRef<Quelo::Fault::InvalidArgument>();
  fault->invalidProperty = property;
  fault->Throw();
}

// The pointer to member picks the flag to test, so one loop serves both kinds of traffic. An
// interface with both flags set is named in both lists. When none matches, the array is empty and
// not null, so the caller can ask for its size straight away.
Lindrel::Ref<Quelo::Array<std::string>> NamesOf(const std::vector<XeraNicConfig>& interfaces,
                                                bool XeraNicConfig::*traffic) {
  auto names = Lindrel::MakeRef<Quelo::Array<std::string>>();
  for (const XeraNicConfig& interface : interfaces) {
    if (interface.*traffic) {
      names->Append(interface.nuknicName);
    }
  }
  return names;
}

Lindrel::Ref<Quelo::KeyAnyValue> Entry(const std::string& key,
                                       const Lindrel::Ref<Quelo::Array<std::string>>& names) {
  auto entry = Lindrel::MakeRef<Quelo::KeyAnyValue>();
  entry->key = key;
  entry->value = names;
  return entry;
}

PyObject* PyGetXeraNicConfigs(PyObject* /*module*/, PyObject* args) {
  const char* type = nullptr;
  if (PyArg_ParseTuple(args, "s", &type) == 0) {
    return nullptr;
  }
  // The text belongs to the Python argument, so the work gets a copy of its own.
  const std::string trafficType = type;
  return RunReleased({"PyGetXeraNicConfigs", std::nullopt}, [trafficType] {
    const Lindrel::Service::Logger& log = ModuleState::Get().Log();
    // An empty type means no filter and yields both kinds. The check comes before the provider is
    // locked, so a bad argument costs no refresh.
    if (!trafficType.empty() && trafficType != "xera" && trafficType != "witness") {
      log.Warning("PyGetXeraNicConfigs unknown traffic type: %1", trafficType);
      ThrowInvalidArgument("trafficType");
    }
    std::vector<XeraNicConfig> interfaces;
    WithProviderLocked([&](Plendsvc::XeraSystemProvider& provider) { provider.RefreshXeraInfo(interfaces); });
    log.Verbose("PyGetXeraNicConfigs %1 XERA nics", interfaces.size());
    const auto xera = NamesOf(interfaces, &XeraNicConfig::xeraTraffic);
    const auto witness = NamesOf(interfaces, &XeraNicConfig::witnessTraffic);
    auto result = Lindrel::MakeRef<Quelo::DataArray<Quelo::KeyAnyValue>>();
    // A kind without interfaces gets no entry at all, rather than one with an empty list. With
    // type "xera" on a host whose interfaces carry both kinds, this test passes and the one for
    // "witness" fails, so the result has one entry.
    if (xera->GetSize() > 0 && trafficType != "witness") {
      result->Append(Entry("xera", xera).Get());
    }
    if (witness->GetSize() > 0 && trafficType != "xera") {
      result->Append(Entry("witness", witness).Get());
    }
    return PyResult(result);
  });
}

PyObject* PyRefreshXeraNuknics(PyObject* /*module*/, PyObject* args) {
  const char* name = nullptr;
  if (PyArg_ParseTuple(args, "z", &name) == 0) {
    return nullptr;
  }
  // The "z" format turns None into a null pointer, which here means all interfaces; a string names
  // a single one.
  const std::optional<std::string> nuknic = name != nullptr ? std::optional<std::string>(name) : std::nullopt;
  return RunReleased({"PyRefreshXeraNuknics", std::nullopt}, [nuknic] {
    // Both branches run with the provider locked, although refreshing a single interface does not
    // go through the provider object.
    WithProviderLocked([&](Plendsvc::XeraSystemProvider& provider) {
      try {
        if (nuknic) {
          Trunctl::XeraPluginFactory::GetXeraPlugin()->GetXeraInfo()->RefreshNuknic(*nuknic);
        } else {
          provider.RefreshXeraNuknics();
        }
      } catch (const Trunctl::Lib::Xera::XeraCtlException& failure) {
        // A failure of the library ends here: it is logged, and the Python caller still gets a
        // normal result. Other exceptions leave the lambda. The name in the line is empty when all
        // interfaces were asked for.
        ModuleState::Get().Log().Error("PyRefreshXeraNuknics with %1 is failed: %2", nuknic.value_or(""),
                                       failure.what());
      }
    });
    return PyResult();
  });
}

// The settings of the interfaces that `Update` is given, read from its dictionary with the interpreter
// lock held. A value of the wrong kind is a Python error, so that a mistyped port never reads as "no
// interfaces", which would remove every one.
class NicSettingsReader {
 public:
  // False with the Python error set.
  bool Read(PyObject* extra) {
    PyObject* ports = PyDict_GetItemString(extra, "port");
    if (ports == nullptr) {
      return true;  // none given
    }
    if (!PyList_Check(ports)) {
      PyErr_Format(PyExc_TypeError, "\"port\" must be a list of dictionaries, not %s",
                   Py_TYPE(ports)->tp_name);
      return false;
    }
    // An empty list counts as given, unlike a missing key: the caller then passes on "given" with
    // no interfaces.
    if (PyList_Size(ports) == 0) {
      ModuleState::Get().Log().Verbose("No extra network configuration");
      given_ = true;
      return true;
    }
    for (Py_ssize_t i = 0; i < PyList_Size(ports); ++i) {
      PyObject* element = PyList_GetItem(ports, i);
      if (!PyDict_Check(element)) {
        PyErr_Format(PyExc_TypeError, "\"port\" entry %zd must be a dictionary, not %s", i,
                     Py_TYPE(element)->tp_name);
        return false;
      }
      // With two entries of which only the second lacks a name, the first has already been stored,
      // so it is dropped too. The call then goes on as if there had been no "port" key, and no
      // Python error is set.
      if (PyDict_GetItemString(element, "nuknicName") == nullptr) {
        configs_.clear();  // the settings are taken whole or not at all
        return true;
      }
      auto config = std::make_shared<XeraNicConfig>();
      if (!Fill(element, *config)) {
        return false;
      }
      configs_.push_back(std::move(config));
    }
    // Set only once the last entry has been read, so a list abandoned half-way does not count as
    // given.
    given_ = true;
    return true;
  }

  bool Given() const { return given_; }
  const Plendsvc::NicConfigList& Configs() const { return configs_; }

 private:
  // Reads one entry, with a default for each absent key: an entry holding just a name gets ports
  // 12345 and 23451, XERA traffic on and witness traffic off. The chain of && stops at the first
  // failure, so no further Python call is made while an error is pending.
  static bool Fill(PyObject* element, XeraNicConfig& config) {
    // The null default is not reached from `Read`, which has already checked that the key is
    // there.
    Text(element, "nuknicName", config.nuknicName, nullptr, "Can't convert string for config->nuknicName");
    Text(element, "upstreamIpV4Address", config.upstreamIpV4Address, "224.1.2.3",
         "Can't convert string for config->upstreamIpV4Address");
    Text(element, "downstreamIpV4Address", config.downstreamIpV4Address, "224.2.3.4",
         "Can't convert string for config->downstreamIpV4Address");
    Text(element, "upstreamIpV6Address", config.upstreamIpV6Address, "FF19:0:0:0:0:1:2:3",
         "Can't convert string for config->upstreamIpV6Address");
    Text(element, "downstreamIpV6Address", config.downstreamIpV6Address, "FF19:0:0:0:0:2:3:4",
         "Can't convert string for config->downstreamIpV6Address");
    return Port(element, "upstreamPort", config.upstreamPort, 12345) &&
           Port(element, "downstreamPort", config.downstreamPort, 23451) &&
           Flag(element, "xeraTraffic", config.xeraTraffic, true) &&
           Flag(element, "witnessTraffic", config.witnessTraffic, false);
  }

  // A text that is no ASCII stays empty, with a line in the log and no Python error.
  static void Text(PyObject* element, const char* key, std::string& field, const char* fallback,
                   const char* unreadable) {
    PyObject* value = PyDict_GetItemString(element, key);
    if (value == nullptr) {
      field = fallback != nullptr ? fallback : "";
      return;
    }
    // The encoded bytes are a new reference, released below once the field has its copy. The
    // dictionary's value is only borrowed and must not be released.
    PyObject* bytes = PyUnicode_Check(value) ? PyUnicode_AsASCIIString(value) : nullptr;
    if (bytes == nullptr) {
      // A failed encoding leaves a Python error pending. Were it kept, later calls would run with
      // it set, and `Flag` or `Port` might report it as their own.
      PyErr_Clear();
      Lindrel::Service::Logger::sDefaultLogger->Error(unreadable);
      return;
    }
    field = PyBytes_AsString(bytes);
    Py_DECREF(bytes);
  }

  // Returns false with a Python error set. `PyLong_Check` also accepts a bool, as Python's bool is
  // a kind of int, so True reads as 1.
  static bool Port(PyObject* element, const char* key, int32_t& field, int32_t fallback) {
    PyObject* value = PyDict_GetItemString(element, key);
    if (value == nullptr) {
      field = fallback;
      return true;
    }
    if (!PyLong_Check(value)) {
      PyErr_Format(PyExc_TypeError, "\"%s\" must be an integer, not %s", key, Py_TYPE(value)->tp_name);
      return false;
    }
    const long port = PyLong_AsLong(value);
    // -1 is both a legal value and the mark of a failed conversion, so the pending error has to be
    // asked for. The range test matters where long has 64 bits: 2147483648 converts without an
    // error there, but would not survive the cast.
    if (PyErr_Occurred() != nullptr || port < INT32_MIN || port > INT32_MAX) {
      PyErr_Clear();
      PyErr_Format(PyExc_OverflowError, "\"%s\" does not fit in 32 bits", key);
      return false;
    }
    field = static_cast<int32_t>(port);
    return true;
  }

  // Goes by Python truth and not by type: 0, None and an empty string read as false, and any
  // non-empty string, even "false", as true.
  static bool Flag(PyObject* element, const char* key, bool& field, bool fallback) {
    PyObject* value = PyDict_GetItemString(element, key);
    if (value == nullptr) {
      field = fallback;
      return true;
    }
    const int truth = PyObject_IsTrue(value);
    // The object's own truth test raised; its error is left in place for the caller to see.
    if (truth < 0) {
      return false;
    }
    field = truth != 0;
    return true;
  }

  // Tells "no settings" (false) from "settings that name no interface" (true, with an empty list).
  // Both values are handed to the provider's `Update`, since the list alone cannot show the
  // difference.
  bool given_ = false;
  Plendsvc::NicConfigList configs_;
};

PyObject* PyUpdate(PyObject* /*module*/, PyObject* args) {
  PyObject* configObject = nullptr;
  const char* taskId = nullptr;
  PyObject* extra = nullptr;
  // The "O!" format makes Python raise a TypeError when the third argument is not a dictionary, so
  // `Read` can use dictionary calls on it without checking.
  if (PyArg_ParseTuple(args, "OsO!", &configObject, &taskId, &PyDict_Type, &extra) == 0) {
    return nullptr;
  }
  // Read here, before `RunReleased`, because the reader works on Python objects and reports
  // through Python errors.
  NicSettingsReader settings;
  if (!settings.Read(extra)) {
    return nullptr;
  }
  return RunReleased({"PyUpdate", CallCounter::kUpdate}, [=] {
    // A null configuration goes on to the provider, which refuses it through the task.
    const Lindrel::Ref<Kiv::Xera::Host::ConfigInfo> config =
        Lindrel::NarrowToType<Kiv::Xera::Host::ConfigInfo>(PyObject_AsQueloAny(configObject));
    // The operation holds a counted reference to the configuration and its own copies of the
    // settings, so it needs nothing from this call's locals or from the dictionary when it runs.
    PostTaskOperation(taskId, [config, given = settings.Given(), configs = settings.Configs()](
                                  Plendsvc::XeraSystemProvider& provider, const Plendsvc::TaskRef& task,
                                  Lindrel::Ref<Quelo::Any>& result, Plendsvc::FaultRef& fault) {
      provider.Update(config.Get(), given, configs, task, result, fault);
    });
    // Reached only when posting did not throw. Outside service mode it does nothing.
    ModuleState::Get().ScheduleDravMonitor();
    return PyResult();
  });
}

constexpr MethodSpec kGetXeraNicConfigs{13, "GetXeraNicConfigs", Arguments::kPositional,
                                        "Get all XERA nuknic configurations", PyGetXeraNicConfigs};
constexpr MethodSpec kUpdate{22, "Update", Arguments::kPositional, "Update XERA config", PyUpdate};
constexpr MethodSpec kRefreshXeraNuknics{31, "RefreshXeraNuknics", Arguments::kPositional,
                                         "Refresh and update the network interface info in XERA",
                                         PyRefreshXeraNuknics};

// The functions and their specs are local to this file, so these objects are what ties them to the
// rest of the module. A new entry point needs a spec and a registration of its own.
const MethodRegistration<kGetXeraNicConfigs> registerGetXeraNicConfigs;
const MethodRegistration<kUpdate> registerUpdate;
const MethodRegistration<kRefreshXeraNuknics> registerRefreshXeraNuknics;

}  // namespace
}  // namespace Xera::MoProvider
