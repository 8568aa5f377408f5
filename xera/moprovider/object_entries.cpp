// The entry points that tell whether objects and VMs are accessible, list a datastore's top-level
// directories and ask what decommissioning this host would mean for one object.

#include <Python.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry_point.h"
#include "moprovider/object_queries.h"
#include "moprovider/vm_object_monitor.h"
#include "quelo/localizable_message.h"
#include "xera/storage_host_types.h"
#include "xeralib/nukctl.h"
#include "xeralib/plugin.h"
#include "xeralib/what_if.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/top_level_directories.h"
#include "xeraplend/uuid_text.h"
#include "xeraplend/vm_id.h"

namespace Xera::MoProvider {
namespace {

using AccessibilityResult = Kiv::Host::DatastoreSystem::VmFileAccessibilityResult;
using AccessibilityResults = Quelo::DataArray<AccessibilityResult>;

constexpr char kWitnessMessage[] = "kiv.host.xeraDecommissioning.whatIfNotSupportedOnWitnessHost";

// Leaves the fault unset; `QueryVmsAccessibility` adds one to the result when a VM cannot be
// resolved.
Lindrel::Ref<AccessibilityResult> Accessibility(const std::string& name, bool accessible) {
  auto result = Lindrel::MakeRef<AccessibilityResult>();
  result->name = name;
  result->accessible = accessible;
  return result;
}

PyObject* QueryObjectsAccessibility(PyObject* /*module*/, PyObject* args) {
  PyObject* list = nullptr;
  if (PyArg_ParseTuple(args, "O", &list) == 0) {
    return nullptr;
  }
  return RunReleased({"QueryObjectsAccessibility", std::nullopt}, [list] {
    const Lindrel::Ref<Quelo::Array<std::string>> uuids = PyObjectToStringArray(list);
    auto results = Lindrel::MakeRef<AccessibilityResults>();
    // A null or empty array skips the library scope and gives an empty result, not an error.
    if (uuids && uuids->GetSize() > 0) {
      const XeraTessrUtil::TessrUtil scope;
      for (const std::string& text : uuids->GetValues()) {
        // One result for each input, in the order given and with the text as it was passed in, so
        // a repeated UUID is answered twice.
        results->Append(Accessibility(text, scope.IsObjectAccessibleText(text)).Get());
      }
    }
    return PyResult(results);
  });
}

PyObject* QueryVmsAccessibility(PyObject* /*module*/, PyObject* args) {
  PyObject* list = nullptr;
  if (PyArg_ParseTuple(args, "O", &list) == 0) {
    return nullptr;
  }
  return RunReleased({"QueryVmsAccessibility", std::nullopt}, [list] {
    const Lindrel::Ref<Quelo::Array<std::string>> vmIds = PyObjectToStringArray(list);
    auto results = Lindrel::MakeRef<AccessibilityResults>();
    if (vmIds && vmIds->GetSize() > 0) {
      const XeraTessrUtil::TessrUtil scope;
      // Fetched once for the whole list and reused for each VM.
      const std::vector<std::string> containers = NukCtl::Xera::XeraUtil::GetXeraContainerIds();
      for (const std::string& vmId : vmIds->GetValues()) {
        // Starts as inaccessible, so a VM whose lookup throws below still gets an entry with that
        // answer.
        Lindrel::Ref<AccessibilityResult> result = Accessibility(vmId, false);
        try {
          XeraUuid home;
          // Two steps: the VM's id is resolved to the UUID of its home object, and the answer for
          // that object stands for the VM.
          XeraTessrUtil::VmIdToHomeObjectUuid(vmId, home, containers);
          result->accessible = scope.IsObjectAccessible(home);
          if (!result->accessible) {
            Xera::PyTessrUtil::MonitorLog().Info("Object %1 inaccessible", vmId);
          }
        } catch (const Quelo::MethodFault::Exception& failure) {
          // A fault stays with its own VM and the loop goes on: of three ids with a bad second
          // one, the first and third are still answered. An exception of another kind ends the
          // whole query.
          result->fault = failure.GetFault();
        }
        results->Append(result.Get());
      }
    }
    return PyResult(results);
  });
}

// The cluster's UUID, whose container is the default one; false when the host has none that reads.
bool ClusterUuid(XeraUuid& uuid) {
  const std::shared_ptr<Trunctl::XeraPlugin> plugin = Trunctl::XeraPluginFactory::GetXeraPlugin();
  const std::string text = plugin->GetXeraInfo()->GetClusterState().clusterUuid;
  return XeraTessrUtil::ParseUuid(text, uuid) == XeraTessrUtil::kUuidBytes;
}

PyObject* GetTopLevelDirectories(PyObject* /*module*/, PyObject* args) {
  const char* containerId = nullptr;
  if (PyArg_ParseTuple(args, "z", &containerId) == 0) {
    // Replaces the TypeError that the parser has set, so callers see a RuntimeError for a wrong
    // argument.
    PyErr_SetString(PyExc_RuntimeError, "Unable to parse ymfs container ID!");
    return nullptr;
  }
  // None leaves this value-initialised, and in that form it is passed on as the default container.
  XeraUuid container{};
  if (containerId != nullptr) {
    XeraUuid cluster{};
    bool known = false;
    // This part runs before `RunReleased`, so a C++ exception has to be turned into a Python error
    // here; it must not unwind into the interpreter.
    try {
      // The cluster is looked up only if the id parses. The error below therefore covers two
      // cases: an id that does not parse, and a host whose cluster UUID does not.
      known = Xera::PyTessrUtil::ParseContainerId(containerId, container) && ClusterUuid(cluster);
    } catch (const std::exception&) {
      ConvertException(std::current_exception());
      return nullptr;
    }
    if (!known) {
      PyErr_SetString(PyExc_RuntimeError, "Invalid XERA object UUID!");
      return nullptr;
    }
    // Naming the cluster's own container is another way to ask for the default one. It is mapped
    // to the value that None gives, so both calls list the same container.
    if (container == cluster) {
      container = XeraUuid{};
    }
  }
  Xera::PyTessrUtil::MonitorLog().Verbose("GetTopLevelDirectories for ymfs container %1 (xeraUuid %2)",
                                          containerId != nullptr ? containerId : "default",
                                          XeraTessrUtil::FormatUuid(container));
  return RunReleased({"GetTopLevelDirectories", std::nullopt}, [container] {
    std::vector<XeraTessrUtil::TopLevelDirectory> directories;
    XeraTessrUtil::GetTopLevelDirectories(container, directories);
    auto result = Lindrel::MakeRef<Quelo::DataArray<Kiv::KeyValue>>();
    for (const XeraTessrUtil::TopLevelDirectory& directory : directories) {
      // The directory's name becomes the key and its UUID the value.
      auto pair = Lindrel::MakeRef<Kiv::KeyValue>();
      pair->key = directory.name;
      pair->value = directory.uuid;
      result->Append(pair.Get());
    }
    return PyResult(result);
  });
}

[[noreturn]] void ThrowNotSupportedOnWitness() {
  auto fault = Lindrel::MakeRef<Quelo::Fault::NotSupported>();
  auto message = Lindrel::MakeRef<Quelo::LocalizableMessage>();
  // Only the message key is set, with no text.
  message->key = kWitnessMessage;
  fault->GetFaultMessage()->Append(message.Get());
  fault->Throw();
}

PyObject* QueryWhatIfDecommission(PyObject* /*module*/, PyObject* args) {
  const char* text = nullptr;
  if (PyArg_ParseTuple(args, "s", &text) == 0) {
    return nullptr;
  }
  XeraUuid object;
  // `ParseUuid` returns a count that is compared with the full size, so a text that yields fewer
  // bytes is refused before any work starts.
  if (XeraTessrUtil::ParseUuid(text, object) != XeraTessrUtil::kUuidBytes) {
    PyErr_SetString(PyExc_RuntimeError, "Invalid xERA object UUID!");
    return nullptr;
  }
  // The work keeps the text as well as the parsed UUID, because the log line below shows the
  // object as the caller wrote it.
  const std::string uuidText = text;
  return RunReleased({"QueryWhatIfDecommission", std::nullopt}, [object, uuidText] {
    // Both refusals come before the library scope is opened, so they have nothing to clean up. On
    // a witness host without the feature, NotImplemented is what the caller gets.
    if (!NukCtl::Xera::XeraUtil::IsXeraFeatureEnabled(NukCtl::Xera::XERAFeature::kWhatIfDecommission)) {
      Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
    }
    if (NukCtl::Xera::XeraUtil::IsWitnessNode()) {
      ThrowNotSupportedOnWitness();
    }
    const XeraTessrUtil::TessrUtil scope;
    // Value-initialised, so the clean-up below finds defined contents even if the query fails
    // without filling anything in.
    XeraWhatIf_DecomResult record{};
    // Frees the record on each way out, including the throw after a failed query. It is declared
    // after the scope and the record, hence destroyed before them, while both references still
    // hold.
    struct Destroy {
      const XeraTessrUtil::TessrUtil& scope;
      XeraWhatIf_DecomResult& record;
      ~Destroy() { scope.DestroyWhatIfDecomResult(&record); }
    } destroy{scope, record};
    const NUK_ReturnStatus status = scope.QueryWhatIfDecom(object, &record);
    if (status != NUK_OK) {
      const std::string reason =
          std::string("Error querying XERA What-If evacuation result: ") + NUK_ReturnStatusToString(status);
      // The reason goes in as an argument and not as the format, so a percent sign in it is not
      // taken for a placeholder.
      Xera::PyTessrUtil::MonitorLog().Error("%1", reason);
      auto fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
      fault->reason = reason;
      fault->Throw();
    }
    Xera::PyTessrUtil::MonitorLog().Verbose(
        "Query what-if decommission result for object '%1', noAction.success=%2, ensureAccess.success=%3, "
        "evacAllData.success=%4",
        uuidText, record.noAction.success, record.ensureAccess.success, record.evacAllData.success);
    // Built while the record is still alive: `destroy` runs only after the return value has been
    // made.
    auto result = Lindrel::MakeRef<Kiv::Xera::Host::XeraWhatIfEvacResult>();
    result->noAction = Xera::PyTessrUtil::ToWhatIfEvacDetail(record.noAction);
    result->ensureAccess = Xera::PyTessrUtil::ToWhatIfEvacDetail(record.ensureAccess);
    result->evacAllData = Xera::PyTessrUtil::ToWhatIfEvacDetail(record.evacAllData);
    return PyResult(result);
  });
}

constexpr MethodSpec kQueryObjectsAccessibility{7, "QueryObjectsAccessibility", Arguments::kPositional,
                                                "Query object's accessible status",
                                                QueryObjectsAccessibility};
constexpr MethodSpec kQueryVmsAccessibility{8, "QueryVmsAccessibility", Arguments::kPositional,
                                            "Query vm's accessible status", QueryVmsAccessibility};
constexpr MethodSpec kGetTopLevelDirectories{12, "GetTopLevelDirectories", Arguments::kPositional,
                                             "List XERA datastore top level directories",
                                             GetTopLevelDirectories};
constexpr MethodSpec kQueryWhatIfDecommission{32, "QueryWhatIfDecommission", Arguments::kPositional,
                                              "Query Xera What-If decommission result.",
                                              QueryWhatIfDecommission};

// Each object ties one spec, and through it one function, to the module. The functions are not
// visible outside this file, so one without such an object could not be called from Python.
const MethodRegistration<kQueryObjectsAccessibility> registerQueryObjectsAccessibility;
const MethodRegistration<kQueryVmsAccessibility> registerQueryVmsAccessibility;
const MethodRegistration<kGetTopLevelDirectories> registerGetTopLevelDirectories;
const MethodRegistration<kQueryWhatIfDecommission> registerQueryWhatIfDecommission;

}  // namespace
}  // namespace Xera::MoProvider
