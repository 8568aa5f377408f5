// Readying the bridge in the running interpreter: the module "pybrel", its classes, the exit gate.

#include <Python.h>

#include <mutex>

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

struct InitState {
  std::once_flag once;
  bool ready = false;
  PyObject* module = nullptr;
};

InitState& GetInitState() {
  static auto* state = new InitState();
  return *state;
}

}  // namespace

PyObject* GetModule() { return GetInitState().module; }

}  // namespace Pybrel

bool PybrelLib_Init() {
  Pybrel::InitState& state = Pybrel::GetInitState();
  if (!Py_IsInitialized() || !PyGILState_Check()) {
    Lindrel::Service::Logger::sDefaultLogger->Error(
        "The Python bridge needs a running interpreter and its lock");
    return false;
  }
  // Only one thread runs with the interpreter lock, so this cannot wait on another thread.
  std::call_once(state.once, [&state] {
    try {
      state.module = Pybrel::MakeModule();
      Platform::SetRankedLockCheck(&Pybrel::CheckRankedLock);
      Pybrel::OpenGate();
      state.ready = true;
    } catch (const Pybrel::PythonError&) {
      Pybrel::PyErrFormatter error;
      Lindrel::Service::Logger::sDefaultLogger->Error("The Python bridge cannot start: %1", error);
    }
  });
  return state.ready;
}
