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
    thread_ = PyThreadState_Get();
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
  thread_ = PyThreadState_Get();
}

GilLock::~GilLock() {
  // Python code run in the scope lets the lock go now and then. A thread that finalisation meets then is
  // unwound by force without the lock, its thread state deleted: releasing would stop the process. The
  // lock's holder is compared by address only, since the thread's own state may be gone.
  if (_Py_IsFinalizing() != 0 && _PyThreadState_UncheckedGet() != thread_) {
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
