#pragma once

// The interpreter-lock guards that every module of the process uses.
//
// Rules: never wait for a native lock while holding the interpreter lock, and never touch Python while
// holding a native lock; copy under the native lock, then build Python objects. Debug builds check the
// first rule: waiting for a ranked lock, or calling `AssertNotHoldingGil`, with the interpreter lock
// held stops the process with the lock's name.
//
// Exit: the interpreter's `atexit` hooks close a gate (installed by `PybrelLib_Init`). From then on
// `GilLock` refuses with `Lindrel::InvalidStateException`, so that native threads stop calling Python
// before it is finalised. A thread that got past the gate and meets finalisation, as it takes the lock or
// when Python code in its scope lets the lock go, is unwound by force by the interpreter; `GilLock` parks
// such a thread for the rest of the process's life, since unwinding it through native frames would abort
// the process.

#include "base/export.h"

namespace Pybrel {

// Takes the interpreter lock for the life of the scope, from any thread, whether it already holds the
// lock or not. Throws `Lindrel::InvalidStateException` when the interpreter is not initialised or is
// going down; then nothing is held.
class XERA_EXPORT GilLock {
 public:
  GilLock();
  GilLock(const GilLock&) = delete;
  GilLock& operator=(const GilLock&) = delete;
  ~GilLock();

 private:
  int state_;
};

// Releases the interpreter lock for the life of the scope when the calling thread holds it, and takes it
// back at the end; does nothing on a thread that does not hold it. For native work that may wait.
class XERA_EXPORT GilRelease {
 public:
  GilRelease();
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
  ~GilRelease();

 private:
  void* saved_;
};

// Whether the calling thread holds the interpreter lock. False before initialisation.
XERA_EXPORT bool HoldsGil();

// Debug builds stop the process when the calling thread holds the interpreter lock; `what` names the
// wait. Release builds do nothing.
XERA_EXPORT void AssertNotHoldingGil(const char* what);

// False once the interpreter's exit hooks have run, or before it was initialised.
XERA_EXPORT bool IsPythonUsable();

}  // namespace Pybrel
