#include "module_setup.h"

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "base/scope_guard.h"
#include "fennlib/fennlib.h"
#include "lindrel/app.h"
#include "lindrel/log_context.h"
#include "lindrel/system_factory.h"
#include "module_state.h"
#include "pybrel/pybrel.h"
#include "xeralib/nukctl.h"
#include "xeralib/plugin.h"
#include "xeraplend/async_task.h"
#include "xeraplend/plend_connection.h"
#include "xeraplend/task_monitor.h"
#include "xeraplend/work_items.h"
#include "xeraplend/xera_system_ex.h"

namespace Xera::MoProvider {
namespace {

constexpr const char* kAppName = "PyXeraMOProvider";
constexpr const char* kAppVersion = "1.0.0";
constexpr uint32_t kAppBuild = 1;
constexpr const char* kConfigFile = "/etc/drumel/xera/xeramgmt-config.xml";
constexpr const char* kLogHeaderFile = "/var/run/drumel/xerasystemLogHeader.txt";
constexpr const char* kServiceScript = "xeraperfsvc.py";
constexpr const char* kSystemExId = "xeraSystemEx";
constexpr int kLibraryLogLineLength = 125;
// Tools and tests run the module outside the service; their liveness checks need not be as tight.
constexpr int64_t kMinLivenessPeriod = 180;
constexpr int64_t kMinLivenessTimeout = 60;

// Calls still running when the interpreter exits get this long to come back before it goes on; real
// time, since the process must not wait for a clock that a test holds.
constexpr std::chrono::seconds kExitGrace{30};

bool cleanupRegistered = false;
bool exitHookRegistered = false;

void SetUpApplication(bool& setUpHere) {
  if (Lindrel::Service::IsAppInitialized()) {
    return;
  }
  const Lindrel::Ref<Lindrel::Service::Config> scratch = Lindrel::Service::CreateScratchConfig();
  const Lindrel::Ref<Lindrel::Service::ConfigView> root = scratch->GetRootView();
  root->SetString("log/level", "info");
  root->SetString("log/syslog/logHeaderFile", kLogHeaderFile);
  root->SetBool("lindrel/threadPool/catchWorkItemExceptions", true);
  Lindrel::Service::SetAppInfo({kAppName, kAppVersion, kAppBuild, 0});
  Lindrel::Service::InitApp(scratch, kConfigFile);
  setUpHere = true;
  Lindrel::System::InstallErrorHandlers();
}

// Whether the main script is the service's; with the interpreter lock held. Leaves no Python error.
bool IsServiceMode(const Lindrel::Service::Logger& log) {
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* main = modules != nullptr ? PyDict_GetItemString(modules, "__main__") : nullptr;
  PyObject* file = main != nullptr ? PyObject_GetAttrString(main, "__file__") : nullptr;
  if (file == nullptr) {
    PyErr_Clear();
    return false;
  }
  const Platform::ScopeGuard release([file] { Py_DECREF(file); });
  std::string name;
  try {
    name = PyObject_AsQueloPrimitive<std::string>(file);
  } catch (const Lindrel::Exception&) {
    PyErr_Clear();
    return false;
  }
  log.Info("__main__ is from %1", name);
  return name.find(kServiceScript) != std::string::npos;
}

void ReadSettings(ModuleSettings& settings, bool serviceMode, const Lindrel::Service::Logger& log) {
  Lindrel::Service::Config* config = Lindrel::Service::GetApp()->GetConfig();
  if (const Lindrel::Ref<Lindrel::Service::ConfigView> module = config->GetView("PyXeraMOProvider")) {
    settings.timedOutSec = module->GetInt64("opTracer/timedOutSec", settings.timedOutSec);
    settings.panicOnTimedOut = module->GetBool("opTracer/panicOnTimedOut", settings.panicOnTimedOut);
    settings.xeraAccessUpdateTime =
        module->GetInt32("xeraSystem/xeraAccessUpdateTime", settings.xeraAccessUpdateTime);
    log.Info("Loaded config, timedOutSec:%1, panicOnTimedOut:%2, xeraAccessUpdateTime:%3",
             settings.timedOutSec, settings.panicOnTimedOut, settings.xeraAccessUpdateTime);
  } else {
    log.Info("Use default config. timedOutSec:%1, panicOnTimedOut:%2", settings.timedOutSec,
             settings.panicOnTimedOut);
  }
  Pybrel::LivenessCheckConfig& liveness = settings.liveness;
  if (const Lindrel::Ref<Lindrel::Service::ConfigView> checker = config->GetView("PythonLivenessChecker")) {
    liveness.period = checker->GetInt64("period", liveness.period);
    liveness.timedOut = checker->GetInt64("timedOut", liveness.timedOut);
  }
  if (!serviceMode) {
    liveness.period = std::max(liveness.period, kMinLivenessPeriod);
    liveness.timedOut = std::max(liveness.timedOut, kMinLivenessTimeout);
  }
}

IdleMonitor::Host MonitorHost() {
  return {
      IsXeraEnabled,
      Xera::PyXeraMOProviderUtil::GetLiveTaskCount,
      NukCtl::Xera::XeraUtil::StopXeraMgmtDaemon,
      Xera::PyXeraCommonUtil::ScheduleTimerWrapper,
  };
}

// Runs one step of the clean-up; whatever it throws is logged, and the clean-up goes on.
template <typename Step>
void CleanupStep(const char* what, Step&& step) noexcept {
  try {
    step();
  } catch (...) {
    try {
      ModuleState::Get().Log().Warning("CleanupModule: %1 failed: %2", what,
                                       DescribeFailure(std::current_exception()));
    } catch (...) {
      // Nothing is left to tell it to.
    }
  }
}

void CleanupModule() { ModuleSetup::Cleanup(); }

// The interpreter's exit hook, before it finalises: no call is let in any more, and those inside may
// finish their native work, which the process's exit handlers would otherwise pull from under them.
PyObject* CloseForExit(PyObject* /*module*/, PyObject* /*unused*/) {
  CallGate& gate = ModuleState::Get().Gate();
  gate.Close();
  // A hand-off that waits for the interpreter lock gets it while this thread waits; one that met the
  // finalised interpreter instead would never end, and the application's shut-down would wait for it.
  CloseStatusHandOff();
  {
    const Pybrel::GilRelease released;
    const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
    while ((gate.InFlight() > 0 || StatusHandOffsInFlight() > 0) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // With the interpreter lock back: the result's reference count is the interpreter's.
  Py_RETURN_NONE;
}

PyMethodDef closeForExit = {"_closeForExit", CloseForExit, METH_NOARGS, nullptr};

// With the interpreter lock held. False, with no Python error left, when the hook cannot be registered.
bool RegisterExitHook() {
  PyObject* hook = PyCFunction_New(&closeForExit, nullptr);
  PyObject* atexit = hook != nullptr ? PyImport_ImportModule("atexit") : nullptr;
  PyObject* registered = atexit != nullptr ? PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
  Py_XDECREF(registered);
  Py_XDECREF(atexit);
  Py_XDECREF(hook);
  if (registered == nullptr) {
    PyErr_Clear();
    return false;
  }
  return true;
}

}  // namespace

bool IsXeraEnabled() { return Trunctl::XeraPluginFactory::GetXeraPlugin()->GetXeraInfo()->IsEnabled(); }

void ModuleSetup::Run() {
  ModuleState& state = ModuleState::Get();
  SetUpApplication(state.appSetUpHere_);
  if (state.logger_ == nullptr) {
    Lindrel::Service::SetUsingLogFastPath(true);
    state.logger_ = Lindrel::Service::Logger::sDefaultLogger->CreateLogger("XeraSystem");
  }
  const Lindrel::Service::Logger& log = state.Log();
  state.serviceMode_ = IsServiceMode(log);
  ReadSettings(state.settings_, state.serviceMode_, log);

  const Lindrel::Service::LogContextScope opId("opID", "Main");
  if (!NukCtl::Xera::XeraUtil::InitLibLogger(Lindrel::BaseLogFunc, kLibraryLogLineLength)) {
    log.Warning("Log facility for library initialization failed!");
  }
  if (state.monitor_ == nullptr) {
    state.monitor_ = std::make_unique<IdleMonitor>(state.gate_, state.logger_, MonitorHost());
  }
  if (state.refreshes_ == nullptr) {
    state.refreshes_ = std::make_unique<RefreshCoalescer>(
        [] { ModuleState::Get().Provider().RefreshXeraSystem(); }, state.logger_);
  }
  if (state.serviceMode_) {
    Xera::PyXeraMOProviderUtil::TaskMonInit();
  }
  if (!PybrelLib_Init()) {
    log.Error("Failed to initialize Pybrel library!");
  }

  CreateServiceObjects(state);
  RegisterExitHandlers(log);
  StartObjectLibrary(state, log);
}

// The provider, the object monitor, the extended system object and the liveness checker, each made
// unless it exists; then calls are let in. Native work that may wait: run without the interpreter lock.
void ModuleSetup::CreateServiceObjects(ModuleState& state) {
  const Pybrel::GilRelease released;
  if (state.provider_ == nullptr) {
    Lindrel::Ref<Plendsvc::XeraSystemProvider> provider;
    Plendsvc::CreateXeraSystemNukProvider(state.logger_,
                                          static_cast<uint32_t>(state.settings_.xeraAccessUpdateTime),
                                          state.serviceMode_, provider);
    state.provider_ = provider;
    if (state.serviceMode_) {
      Xera::PyXeraCommonUtil::ScheduleWorkItemWrapper([provider] { provider->Init(); });
    }
  }

  if (state.serviceMode_ && state.vmMonitor_ == nullptr) {
    Xera::PyTessrUtil::CreatePyXeraVmObjectMonitor(*state.logger_, state.vmMonitor_);
  }

  if (state.SystemEx() == nullptr) {
    state.SetSystemEx(Lindrel::MakeRef<Plendsvc::XeraSystemExImpl>(kSystemExId));
  }

  state.gate_.Open();
  state.ScheduleDravMonitor();

  if (state.liveness_ == nullptr) {
    state.liveness_ = Lindrel::MakeRef<Pybrel::LivenessChecker>(state.settings_.liveness,
                                                                DoCheckPythonLiveness, state.logger_);
    state.liveness_->Start();
  }
}

// The interpreter's exit hook and the clean-up after it, once a process.
void ModuleSetup::RegisterExitHandlers(const Lindrel::Service::Logger& log) {
  if (!exitHookRegistered) {
    exitHookRegistered = RegisterExitHook();
    if (!exitHookRegistered) {
      log.Error("Failed to register the exit hook of PyXeraMOProvider!");
    }
  }
  if (!cleanupRegistered) {
    if (Py_AtExit(CleanupModule) != 0) {
      log.Error("Failed to register cleanup function for PyXeraMOProvider!");
    } else {
      cleanupRegistered = true;
    }
  }
}

// In service mode, the object library, once a process. It starts the process's directory client, whose
// locks are not awaited under the interpreter lock.
void ModuleSetup::StartObjectLibrary(ModuleState& state, const Lindrel::Service::Logger& log) {
  if (!state.serviceMode_ || state.objectLibrarySetUpHere_) {
    return;
  }
  const Pybrel::GilRelease released;
  if (Fennlib_Init() == 0) {
    state.objectLibrarySetUpHere_ = true;
  } else {
    log.Error("Failed to initialize fennlib!");
  }
}

void ModuleSetup::Cleanup() noexcept {
  ModuleState& state = ModuleState::Get();
  CleanupStep("the clean-up", [&state] {
    const Pybrel::OpTracer tracer(state.logger_, "CleanupModule", state.settings_.timedOutSec,
                                  state.settings_.panicOnTimedOut);
    CleanupStep("stopping the liveness checker", [&state] {
      if (const Lindrel::Ref<Pybrel::LivenessChecker> liveness = std::move(state.liveness_)) {
        liveness->Stop();
      }
    });
    // A call still at work keeps the object with its own reference until it is done.
    CleanupStep("releasing the extended system object", [&state] { state.TakeSystemEx(); });
    CleanupStep("closing the module", [&state] {
      if (state.monitor_ != nullptr) {
        state.monitor_->Shutdown();
      } else {
        state.gate_.Close();
      }
    });
    CleanupStep("disconnecting from the host agent", [] {
      if (XeraMgmt::PlendConnection* connection = XeraMgmt::PlendConnection::GetExistingInstance()) {
        connection->Disconnect();
      }
    });
    CleanupStep("ending the object library", [&state] {
      if (state.objectLibrarySetUpHere_) {
        state.objectLibrarySetUpHere_ = false;
        Fennlib_Exit();
      }
    });
    CleanupStep("shutting the application down", [&state] {
      if (state.appSetUpHere_) {
        state.appSetUpHere_ = false;
        Lindrel::Service::ShutdownApp();
      }
    });
  });
}

namespace {

// Hand-offs between their start and their end, and whether the exit hook has closed them.
std::atomic<int> gHandOffsInFlight{0};
std::atomic<bool> gHandOffClosed{false};

}  // namespace

StatusHandOff::StatusHandOff() { gHandOffsInFlight.fetch_add(1); }

StatusHandOff::~StatusHandOff() { gHandOffsInFlight.fetch_sub(1); }

bool StatusHandOff::IsOpen() { return !gHandOffClosed.load(); }

void CloseStatusHandOff() { gHandOffClosed.store(true); }

int StatusHandOffsInFlight() { return gHandOffsInFlight.load(); }

}  // namespace Xera::MoProvider
