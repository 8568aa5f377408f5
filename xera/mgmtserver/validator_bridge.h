#pragma once

// The Python validator: the callable that the daemon installs with `RegisterValidator`, and the bridge
// through which the access checker calls it as (target, methodName, {parameter: argument}).

#include "access_checker.h"
#include "pybrel/python_fwd.h"

namespace Xera {

// Replaces the stored callable (a new reference is taken; None or null stores nothing to call). With the
// interpreter lock held.
void StorePythonValidator(PyObject* callable);

// Calls the stored callable under the interpreter lock: returns to allow, throws the fault made from
// the Python error to refuse, and throws `Quelo::Fault::InvalidArgument` naming a parameter that has no
// Python form.
void PyValidatorBridge(Quelo::MoRef* target, const Quelo::ManagedMethod* method,
                       const Quelo::ArgVector& args);

// The bridge as the checker's validator function; lives as long as the process.
const ValidatorFn* GetPyValidatorBridge();

}  // namespace Xera
