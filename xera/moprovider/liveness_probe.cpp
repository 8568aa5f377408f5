#include <Python.h>

#include "lindrel/exception.h"
#include "module_setup.h"
#include "module_state.h"
#include "pybrel/gil.h"

namespace Xera::MoProvider {
namespace {

constexpr const char* kProbe = "DoCheckPythonLiveness";

// The interpreter makes its lock with itself since 3.7; older ones made it on the first thread.
bool ThreadsInitialised() {
#if PY_VERSION_HEX < 0x03070000
  return PyEval_ThreadsInitialized() != 0;
#else
  return true;
#endif
}

}  // namespace

bool DoCheckPythonLiveness() {
  if (Py_IsInitialized() == 0) {
    return false;
  }
  const Lindrel::Service::Logger& log = ModuleState::Get().Log();
  if (!ThreadsInitialised()) {
    log.Verbose("[%1] PyEval_InitThreads() wasn't called, skip!", kProbe);
    return true;
  }
  try {
    // A hung interpreter shows as a probe that does not come back in time.
    const Pybrel::GilLock locked;
  } catch (const Lindrel::InvalidStateException&) {
    return false;  // the interpreter is going down
  }
  // Written once the lock is given back, as nothing native is awaited while it is held.
  log.Verbose("[%1] I am Alive!", kProbe);
  return true;
}

}  // namespace Xera::MoProvider
