// _XeraMgmtServer: the module through which the management daemon serves its Python managed objects over
// SOAP, guards them with its validator and runs the managed-object browser.
//
// Every method but `Init` answers None and does nothing while the module is not initialised. Native work
// runs with the interpreter lock released; whatever it throws becomes the Python error, never a crash.

#include <Python.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "access_checker.h"
#include "lindrel/app.h"
#include "mgmt_server.h"
#include "mob_server.h"
#include "pybrel/pybrel.h"
#include "validator_bridge.h"

namespace {

constexpr int kModuleApiVersion = 1013;
constexpr const char* kLoggerIdentifier = "xERA";
constexpr const char* kAppVersion = "1.0.0";
constexpr uint32_t kAppBuild = 1;
constexpr int kXmlPlainMode = -1;
constexpr int kXmlPlainFlags = 0;
constexpr int kDefaultHostAgentPort = 80;

// Set by a successful `Init`, cleared at the start of `Exit`; written with the interpreter lock held.
bool gInitialised = false;

// Runs `work` with the interpreter lock released; its failure, whatever it is, becomes the Python error.
template <typename Work>
bool RunReleased(Work&& work) {
  std::exception_ptr failure;
  {
    const Pybrel::GilRelease released;
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    Pybrel::SetPythonError(failure);
    return false;
  }
  return true;
}

// The same, between the thread pool's enter and leave, for work that may wait long.
template <typename Work>
bool RunBlocking(Work&& work) {
  return RunReleased([&] {
    const Lindrel::System::BlockingCall blocking(*Lindrel::Service::GetApp()->GetThreadPool());
    work();
  });
}

PyObject* NoneOr(bool succeeded) {
  if (!succeeded) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

// An XML file configuration, read now; a file that cannot be read leaves it empty.
Lindrel::Ref<Lindrel::Service::XmlFileConfig> LoadXmlConfig(const char* path) {
  Lindrel::Ref<Lindrel::Service::XmlFileConfig> config;
  try {
    config = Lindrel::Service::CreateXmlFileConfig(path, kXmlPlainMode, kXmlPlainFlags);
    config->Load();
  } catch (const Lindrel::Exception&) {
    // The daemon runs on its defaults then, as it does without the file.
  }
  return config;
}

void NameThread(const char* product) {
  if (prctl(PR_SET_NAME, product, 0, 0, 0) != 0) {
    const int error = errno;
    Lindrel::Service::Logger::sDefaultLogger->Error("prctl(PR_SET_NAME, '%1') failed; errno: %2(%3)", product,
                                                    error, std::strerror(error));
  }
}

// The application, when no other module of the process made it. False with the Python error set.
bool SetUpApplication(const char* product, const char* customizedConfig, const char* defaultConfig,
                      const char* logDir) {
  if (Lindrel::Service::IsAppInitialized()) {
    return true;
  }
  try {
    Lindrel::Service::SetLoggerIdentifier(kLoggerIdentifier);
    Lindrel::Service::SetAppInfo({product, kAppVersion, kAppBuild, 0});
    Lindrel::Ref<Lindrel::Service::Config> config;
    if (customizedConfig != nullptr) {
      config = LoadXmlConfig(customizedConfig);
    }
    if (config == nullptr) {
      config = Lindrel::Service::CreateScratchConfig();
    }
    if (defaultConfig != nullptr) {
      if (const auto defaults = LoadXmlConfig(defaultConfig)) {
        try {
          Lindrel::Service::SetConfigDefaults(config, defaults->GetRootView());
        } catch (const Lindrel::Exception&) {
          // Without defaults every key falls back to its built-in value.
        }
      }
    }
    if (logDir != nullptr) {
      config->GetRootView()->SetString("log/directory", logDir);
      config->GetRootView()->SetString("panic/name", product);
    }
    Lindrel::Service::InitApp(config);
    NameThread(product);
    Lindrel::System::InstallErrorHandlers();
  } catch (...) {
    Pybrel::SetPythonError(std::current_exception());
    return false;
  }
  if (!PybrelLib_Init()) {
    PyErr_SetString(PyExc_RuntimeError, "Failed to init PybrelLib.");
    return false;
  }
  return true;
}

const char* initKeywords[] = {"product", "customizedConfig", "defaultConfig", "logDir", "httpPort", nullptr};

PyObject* Init(PyObject* /*self*/, PyObject* args, PyObject* keywords) {
  if (gInitialised) {
    Py_RETURN_NONE;
  }
  const char* product = nullptr;
  const char* customizedConfig = nullptr;
  const char* defaultConfig = nullptr;
  const char* logDir = nullptr;
  int httpPort = kDefaultHostAgentPort;
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "s|sssi", const_cast<char**>(initKeywords), &product,
                                   &customizedConfig, &defaultConfig, &logDir, &httpPort)) {
    return nullptr;
  }
  if (!SetUpApplication(product, customizedConfig, defaultConfig, logDir)) {
    return nullptr;
  }
  if (!RunReleased([&] { Xera::XeraMgmtServer::GetInstance().Init(httpPort); })) {
    return nullptr;
  }
  gInitialised = true;
  Py_RETURN_NONE;
}

PyObject* Exit(PyObject* /*self*/, PyObject* /*unused*/) {
  if (!gInitialised) {
    Py_RETURN_NONE;
  }
  gInitialised = false;
  return NoneOr(RunBlocking([] { Xera::XeraMgmtServer::GetInstance().Exit(); }));
}

const char* startKeywords[] = {"force", nullptr};

PyObject* StartMobServer(PyObject* /*self*/, PyObject* args, PyObject* keywords) {
  if (!gInitialised) {
    Py_RETURN_NONE;
  }
  PyObject* forceObject = Py_False;
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "|O", const_cast<char**>(startKeywords), &forceObject)) {
    return nullptr;
  }
  const int force = PyObject_IsTrue(forceObject);
  if (force < 0) {
    return nullptr;
  }
  return NoneOr(RunBlocking([&] { Xera::XeraMobServer::GetInstance().Start(force != 0); }));
}

PyObject* StopMobServer(PyObject* /*self*/, PyObject* /*unused*/) {
  if (!gInitialised) {
    Py_RETURN_NONE;
  }
  return NoneOr(RunBlocking([] { Xera::XeraMobServer::GetInstance().Stop(); }));
}

// With the interpreter lock held, so it never waits for a start or stop: a browser still stopping is
// started.
PyObject* QueryMobStatus(PyObject* /*self*/, PyObject* /*unused*/) {
  if (!gInitialised) {
    Py_RETURN_NONE;
  }
  return PyUnicode_FromString(Xera::XeraMobServer::GetInstance().IsStarted() ? "started" : "stopped");
}

PyObject* LoadManagedObjects(PyObject* /*self*/, PyObject* /*unused*/) {
  if (!gInitialised) {
    Py_RETURN_NONE;
  }
  return NoneOr(RunReleased([] { Xera::XeraMgmtServer::GetInstance().LoadManagedObjects(); }));
}

PyObject* GetCallerCookieId(PyObject* /*self*/, PyObject* /*unused*/) {
  if (!gInitialised) {
    Py_RETURN_NONE;
  }
  std::string cookie;
  if (!RunReleased([&] { cookie = Xera::XeraMgmtAccessChecker::GetInstance().GetCallerCookieId(); })) {
    return nullptr;
  }
  return PyObject_FromQueloPrimitive<std::string>(cookie);
}

PyObject* RegisterObject(PyObject* /*self*/, PyObject* args) {
  if (!gInitialised) {
    Py_RETURN_NONE;
  }
  PyObject* object = nullptr;
  if (!PyArg_ParseTuple(args, "O", &object)) {
    return nullptr;
  }
  return NoneOr(RunReleased([&] {
    const Lindrel::Ref<Quelo::ManagedObject> managed =
        Pybrel::PyMoManager::Instance().CreateManagedObject(object);
    Xera::XeraMgmtServer::GetInstance().RegisterObject(managed);
  }));
}

PyObject* UnregisterObject(PyObject* /*self*/, PyObject* args) {
  if (!gInitialised) {
    Py_RETURN_NONE;
  }
  const char* id = nullptr;
  if (!PyArg_ParseTuple(args, "s", &id)) {
    return nullptr;
  }
  const std::string moId = id;
  return NoneOr(RunReleased([&] { Xera::XeraMgmtServer::GetInstance().UnregisterObject(moId); }));
}

// With the interpreter lock held throughout, so a validation sees the old callable or the new one.
PyObject* RegisterValidator(PyObject* /*self*/, PyObject* args) {
  PyObject* validator = Py_None;
  if (!PyArg_ParseTuple(args, "|O", &validator)) {
    return nullptr;
  }
  if (validator != Py_None && PyCallable_Check(validator) == 0) {
    PyErr_BadArgument();
    return nullptr;
  }
  if (!gInitialised) {
    Py_RETURN_NONE;
  }
  Xera::StorePythonValidator(validator);
  Xera::XeraMgmtAccessChecker::GetInstance().SetValidator(Xera::GetPyValidatorBridge());
  Py_RETURN_NONE;
}

template <typename Function>
PyCFunction Entry(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef methods[] = {
    {"Init", Entry(Init), METH_VARARGS | METH_KEYWORDS, "Init xERA management server"},
    {"Exit", Exit, METH_NOARGS, "Exit xERA management server"},
    {"StartMobServer", Entry(StartMobServer), METH_VARARGS | METH_KEYWORDS,
     "Start xERA managed object browser"},
    {"StopMobServer", StopMobServer, METH_NOARGS, "Stop xERA managed object browser"},
    {"QueryMobStatus", QueryMobStatus, METH_NOARGS, "Query xERA managed object browser status"},
    {"LoadManagedObjects", LoadManagedObjects, METH_NOARGS,
     "Load managed objects from python managed object manager"},
    {"GetCallerCookieId", GetCallerCookieId, METH_NOARGS, "Get caller cookie id for current session"},
    {"RegisterObject", RegisterObject, METH_VARARGS, "Register object to xERA management server"},
    {"UnregisterObject", UnregisterObject, METH_VARARGS, "Unregister object from xERA management server"},
    {"RegisterValidator", RegisterValidator, METH_VARARGS,
     "Register access validator for authorization check"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_XeraMgmtServer", nullptr, 0, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__XeraMgmtServer() { return PyModule_Create2(&definition, kModuleApiVersion); }
