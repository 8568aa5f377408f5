#include "pybrel/gil.h"

// <Python.h> comes first, as the interpreter asks.
#include <Python.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "gate.h"
#include "lindrel/exception.h"

namespace Pybrel {
namespace {

#ifdef NDEBUG
constexpr bool kCheckLocks = false;
#else
constexpr bool kCheckLocks = true;
#endif

std::atomic<bool> gateOpen{false};

// A thread that the interpreter unwinds during finalisation cannot be let go: its native callers hold
// guards whose destructors would call Python again, or are noexcept and end the process. It waits for
// the process to end instead. The interpreter's C code throws nothing else, so its calls catch
// everything: a forced unwind has no C++ object to bind a reference of its type to.
[[noreturn]] void Park() {
  for (;;) {
    pause();
  }
}

}  // namespace

void OpenGate() { gateOpen.store(true, std::memory_order_release); }
void CloseGate() { gateOpen.store(false, std::memory_order_release); }

bool IsPythonUsable() { return gateOpen.load(std::memory_order_acquire) && Py_IsInitialized() != 0; }

bool HoldsGil() { return Py_IsInitialized() != 0 && PyGILState_Check() != 0; }

void AssertNotHoldingGil(const char* what) {
  if (kCheckLocks && HoldsGil()) {
    std::fprintf(stderr, "%s is awaited while the interpreter lock is held\n", what);
    std::abort();
  }
}

GilLock::GilLock() {
  // A thread that holds the lock already may always nest, even once the gate has closed.
  if (HoldsGil()) {
    state_ = PyGILState_Ensure();
    return;
  }
  if (!IsPythonUsable()) {
    throw Lindrel::InvalidStateException("The Python interpreter is not running");
  }
  try {
    state_ = PyGILState_Ensure();
  } catch (...) {
    Park();
  }
}

GilLock::~GilLock() {
  // Python code that the scope called may have let the lock go for a moment; if the interpreter began
  // finalising then, it unwinds this thread by force when it asks for the lock back, and the lock is no
  // longer this thread's to release.
  if (Py_IsInitialized() == 0 || PyGILState_Check() == 0) {
    Park();
  }
  PyGILState_Release(static_cast<PyGILState_STATE>(state_));
}

GilRelease::GilRelease() : saved_(HoldsGil() ? PyEval_SaveThread() : nullptr) {}

GilRelease::~GilRelease() {
  if (saved_ == nullptr) {
    return;
  }
  try {
    PyEval_RestoreThread(static_cast<PyThreadState*>(saved_));
  } catch (...) {
    Park();
  }
}

}  // namespace Pybrel
