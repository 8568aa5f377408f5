#pragma once

#include <Python.h>

namespace Xera::HealthBindings {

// Gives the interpreter lock up for its lifetime. Nothing inside may touch a Python object.
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
  ~GilRelease() { PyEval_RestoreThread(state_); }

 private:
  PyThreadState* state_;
};

}  // namespace Xera::HealthBindings
