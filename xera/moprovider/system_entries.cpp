// The entry points that answer the daemon's questions about the host's place in the storage cluster,
// hand it the storage-awareness provider's shared secret and take a task's cancellation.

#include <Python.h>

#include <string>

#include "entry_point.h"
#include "kiv/base_types.h"
#include "module_state.h"
#include "xera/storage_types.h"
#include "xeralib/nukctl.h"
#include "xeraplend/async_task.h"
#include "xeraplend/task_monitor.h"

namespace Xera::MoProvider {
namespace {

PyObject* PyQueryHostStatus(PyObject* /*module*/, PyObject* /*args*/) {
  return RunReleased({"PyQueryHostStatus", CallCounter::kQueryHostStatus}, [] {
    Lindrel::Ref<Kiv::Xera::Host::ClusterStatus> status;
    WithProviderLocked([&](Plendsvc::XeraSystemProvider& provider) { provider.QueryHostStatus(status); });
    return PyResult(status);
  });
}

PyObject* PyGetXeraRuntimeInfo(PyObject* /*module*/, PyObject* /*args*/) {
  return RunReleased({"PyGetXeraRuntimeInfo", CallCounter::kGetXeraRuntimeInfo}, [] {
    Lindrel::Ref<Kiv::Xera::Host::XeraRuntimeInfo> info;
    WithProviderLocked([&](Plendsvc::XeraSystemProvider& provider) { provider.GetXeraRuntimeInfo(info); });
    return PyResult(info);
  });
}

// The provider's `GetConfig` takes its lock itself. The configuration is logged in its text form, which
// masks its secrets.
PyObject* PyGetConfig(PyObject* /*module*/, PyObject* /*args*/) {
  return RunReleased({"PyGetConfig", CallCounter::kGetConfig, true, true}, [] {
    Lindrel::Ref<Kiv::Xera::Host::ConfigInfo> config;
    Provider().GetConfig(config, false, true);
    ModuleState::Get().Log().Trivia("PyGetConfig - config:%1", config);
    return PyResult(config);
  });
}

PyObject* PyGetResyncIops(PyObject* /*module*/, PyObject* /*args*/) {
  return RunReleased({"PyGetResyncIops", CallCounter::kGetResyncIops, true, true}, [] {
    Lindrel::Ref<Kiv::Xera::ResyncIopsInfo> info;
    WithProviderLocked([&](Plendsvc::XeraSystemProvider& provider) {
      provider.GetResyncIops(info);
      ModuleState::Get().Log().Trivia("PyGetResyncIops: %1", info);
    });
    return PyResult(info);
  });
}

void LogCallCounters() {
  ModuleState& state = ModuleState::Get();
  const Lindrel::Service::Logger& log = state.Log();
  log.Verbose("PyFetchXeraSharedSecret - Dumping XeraSystem APIs calling counter:");
  for (int32_t i = 0; i < CallCounters::kCount; ++i) {
    log.Verbose("PyFetchXeraSharedSecret - callCounter[%1] = %2", i, state.Counters().Value(i));
  }
  log.Verbose("PyFetchXeraSharedSecret - Complete dumping XeraSystem APIs calling counter");
}

// Its arguments are not read. The secret is never logged.
PyObject* PyFetchXeraSharedSecret(PyObject* /*module*/, PyObject* /*args*/) {
  return RunReleased({"PyFetchXeraSharedSecret", CallCounter::kFetchXeraSharedSecret}, [] {
    std::string secret = NukCtl::Xera::XeraUtil::FetchXeraSharedSecret(true);
    if (Lindrel::Service::Logger::IsEnabled(Lindrel::Service::LogLevel::kVerbose)) {
      LogCallCounters();
    }
    return PyResult::Text(std::move(secret));
  });
}

PyObject* PyQueryXeraAwsCredentials(PyObject* /*module*/, PyObject* /*args*/) {
  return RunReleased({"PyQueryXeraAwsCredentials", std::nullopt}, []() -> PyResult {
    throw Quelo::Fault::NotImplemented::Exception(Lindrel::MakeRef<Quelo::Fault::NotImplemented>());
  });
}

// No operation registers a cancel callback for a task yet; without one there is nothing to do.
PyObject* PyXeraAsyncTaskCancelledCB(PyObject* /*module*/, PyObject* args) {
  const char* taskId = nullptr;
  if (PyArg_ParseTuple(args, "s", &taskId) == 0) {
    return nullptr;
  }
  return RunReleased({"PyXeraAsyncTaskCancelledCB", CallCounter::kXeraAsyncTaskCancelledCB}, [taskId] {
    ModuleState::Get().Log().Verbose("[%1] taskMOId: %2", "PyXeraAsyncTaskCancelledCB", taskId);
    const Xera::PyXeraMOProviderUtil::TaskMonCallback callback =
        Xera::PyXeraMOProviderUtil::GetTaskCancelCallback(taskId);
    if (callback) {
      const auto task = Lindrel::MakeRef<Xera::PyXeraMOProviderUtil::XeraAsyncTask>(taskId);
      callback(task);
    }
    return PyResult();
  });
}

constexpr MethodSpec kQueryHostStatus{0, "QueryHostStatus", Arguments::kNone, "Query host's status",
                                      PyQueryHostStatus};
constexpr MethodSpec kXeraAsyncTaskCancelledCB{4, "XeraAsyncTaskCancelledCB", Arguments::kPositional,
                                               "Callback entry for task cancelling",
                                               PyXeraAsyncTaskCancelledCB};
constexpr MethodSpec kGetXeraRuntimeInfo{15, "GetXeraRuntimeInfo", Arguments::kNone,
                                         "Get XERA system runtime info", PyGetXeraRuntimeInfo};
constexpr MethodSpec kGetConfig{16, "GetConfig", Arguments::kNone, "Get XERA system config property",
                                PyGetConfig};
constexpr MethodSpec kGetResyncIops{17, "GetResyncIops", Arguments::kNone,
                                    "Get XERA system current resync IOPS value", PyGetResyncIops};
constexpr MethodSpec kFetchXeraSharedSecret{25, "FetchXeraSharedSecret", Arguments::kPositional,
                                            "Get the shared secret generated by XERA NOKA provider",
                                            PyFetchXeraSharedSecret};
constexpr MethodSpec kQueryXeraAwsCredentials{36, "QueryXeraAwsCredentials", Arguments::kPositional,
                                              "Query AWS credentials.", PyQueryXeraAwsCredentials};

const MethodRegistration<kQueryHostStatus> registerQueryHostStatus;
const MethodRegistration<kXeraAsyncTaskCancelledCB> registerXeraAsyncTaskCancelledCB;
const MethodRegistration<kGetXeraRuntimeInfo> registerGetXeraRuntimeInfo;
const MethodRegistration<kGetConfig> registerGetConfig;
const MethodRegistration<kGetResyncIops> registerGetResyncIops;
const MethodRegistration<kFetchXeraSharedSecret> registerFetchXeraSharedSecret;
const MethodRegistration<kQueryXeraAwsCredentials> registerQueryXeraAwsCredentials;

}  // namespace
}  // namespace Xera::MoProvider
