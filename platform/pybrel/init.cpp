// Readying the bridge in the running interpreter: the module "pybrel", its classes, the exit gate.

#include <Python.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/mutex.h"
#include "classes.h"
#include "gate.h"
#include "lindrel/logger.h"
#include "module.h"
#include "pybrel/gil.h"
#include "pybrel/pybrel.h"
#include "python_error.h"
#include "scalars.h"
#include "type_manager.h"

namespace Pybrel {

// The Python half of the bridge, pybrel_base.py, made into a C++ text by the build.
extern const char* const kPythonBase;

namespace {

// The interpreter runs its exit hooks before it finalises: from then on no native thread may start using
// it. The module keeps this function, so the hook holds a reference to it.
PyObject* CloseGateHook(PyObject* /*module*/, PyObject* /*unused*/) {
  CloseGate();
  Py_RETURN_NONE;
}

PyMethodDef gateHook = {"_CloseGate", CloseGateHook, METH_NOARGS, "Closes the bridge to native threads."};

void CheckRankedLock(const char* name) { AssertNotHoldingGil(name); }

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "pybrel", "The API types and managed objects of the bridge.",
                          -1, nullptr};

// Module "pybrel": native functions first, then the Python half runs in its dictionary. It is an
// extension module of its own, so that "import pybrel" can hand it out.
PyObject* MakeModule() {
  definition.m_methods = ModuleFunctions();
  Owned module(Check(PyModule_Create(&definition)));
  PyObject* dict = PyModule_GetDict(module.get());
  Check(PyModule_AddFunctions(module.get(), TypeManager::kFunctions) == 0 ? module.get() : nullptr);
  Check(PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins()) == 0 ? dict : nullptr);
  Owned code(Check(Py_CompileString(kPythonBase, "pybrel_base.py", Py_file_input)));
  Owned ran(Check(PyEval_EvalCode(code.get(), dict, dict)));
  Check(Classes::Init(dict) && Scalars::Init() ? dict : nullptr);
  Owned hook(Check(PyCFunction_New(&gateHook, module.get())));
  Owned atexit(Check(PyImport_ImportModule("atexit")));
  Owned registered(Check(PyObject_CallMethod(atexit.get(), "register", "O", hook.get())));
  Check(PyDict_SetItemString(PyImport_GetModuleDict(), "pybrel", module.get()) == 0 ? module.get() : nullptr);
  return module.release();
}

// The start-up's progress, changed only by a thread that holds the interpreter lock. Running Python code
// lets the lock go now and then, so a second caller can find a start-up under way; it waits for it with
// the lock given up, as every native wait must.
enum class InitPhase { kNotStarted, kStarting, kReady, kFailed };

struct InitState {
  std::atomic<InitPhase> phase{InitPhase::kNotStarted};
  std::thread::id starter;
  PyObject* module = nullptr;
};

InitState& GetInitState() {
  static auto* state = new InitState();
  return *state;
}

constexpr auto kStartUpPoll = std::chrono::milliseconds(1);

// With the interpreter lock held.
void StartUp(InitState& state) {
  state.phase = InitPhase::kStarting;
  state.starter = std::this_thread::get_id();
  try {
    state.module = MakeModule();
    Platform::SetRankedLockCheck(&CheckRankedLock);
    OpenGate();
    state.phase = InitPhase::kReady;
  } catch (const PythonError&) {
    PyErrFormatter error;
    Lindrel::Service::Logger::sDefaultLogger->Error("The Python bridge cannot start: %1", error);
    state.phase = InitPhase::kFailed;
  }
}

// With the interpreter lock held: the first caller starts the bridge, later ones wait for its result.
bool InitHoldingGil(InitState& state) {
  if (state.phase == InitPhase::kNotStarted) {
    StartUp(state);
  }
  if (state.phase == InitPhase::kStarting && state.starter == std::this_thread::get_id()) {
    // Called again from the bridge's own start-up: it cannot be ready before that returns.
    return false;
  }
  while (state.phase == InitPhase::kStarting) {
    Py_BEGIN_ALLOW_THREADS std::this_thread::sleep_for(kStartUpPoll);
    Py_END_ALLOW_THREADS
  }
  return state.phase == InitPhase::kReady;
}

}  // namespace

PyObject* GetModule() { return GetInitState().module; }

}  // namespace Pybrel

bool PybrelLib_Init() {
  if (!Py_IsInitialized()) {
    Lindrel::Service::Logger::sDefaultLogger->Error("The Python bridge needs a running interpreter");
    return false;
  }
  // Once decided, the answer needs no interpreter, which may be going down by now.
  if (const Pybrel::InitPhase phase = Pybrel::GetInitState().phase.load();
      phase == Pybrel::InitPhase::kReady || phase == Pybrel::InitPhase::kFailed) {
    return phase == Pybrel::InitPhase::kReady;
  }
  // Taken here when the caller does not hold it; nested when it does.
  const PyGILState_STATE gil = PyGILState_Ensure();
  const bool ready = Pybrel::InitHoldingGil(Pybrel::GetInitState());
  PyGILState_Release(gil);
  return ready;
}
