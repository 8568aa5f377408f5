#pragma once

// Faults at the Python boundary, one conversion for every module.
//
// A fault's Python form is an instance of its class, which is a Python exception; raising it from Python
// code that serves a call makes the call fail with that fault. Any other Python error becomes a
// `Quelo::RuntimeFault` "<exception class>: <text>".

#include <exception>

#include "lindrel/exception.h"
#include "lindrel/ref.h"
#include "pybrel/python_fwd.h"
#include "quelo/method_fault.h"

// Makes the Python form of `fault` the pending Python error, replacing any. The back-trace, when given,
// is attached as the exception's `_nativeBacktrace` text. A null fault sets a runtime fault. Takes the
// interpreter lock itself when the caller does not hold it.
XERA_EXPORT void Pybrel_SetFault(const Quelo::MethodFault* fault,
                                 const Lindrel::System::Backtrace* backtrace = nullptr);

// Takes the pending Python error and puts its method fault into `fault`: the fault itself for an
// exception of a fault class, a `Quelo::RuntimeFault` for any other. The error is cleared. False, and
// `fault` untouched, when no error is pending. Takes the interpreter lock itself.
XERA_EXPORT bool Pybrel_GetFault(Lindrel::Ref<Quelo::MethodFault>& fault);

namespace Pybrel {

// The Python error for a caught exception, for the entry points of every module:
//   `Quelo::MethodFault::Exception`   its fault, with the back-trace captured with it;
//   `Lindrel::Exception`              a `Quelo::RuntimeFault` "<class>: <description>" with its back-trace;
//   another standard exception        a `Quelo::RuntimeFault` "<class>: <what>" without back-trace;
//   anything else                     a `Quelo::RuntimeFault` "unknown exception".
// A Python error that is already pending stands, except against a method fault. Call it from a catch
// block, with or without the interpreter lock.
XERA_EXPORT void SetPythonError(const std::exception_ptr& caught);

// Runs `body`, a module function's work, turning a C++ exception into its Python error as above: the
// function then returns null.
template <typename Body>
PyObject* Guarded(Body&& body) {
  try {
    return body();
  } catch (...) {
    SetPythonError(std::current_exception());
    return nullptr;
  }
}

// A new runtime fault with that message.
XERA_EXPORT Lindrel::Ref<Quelo::MethodFault> MakeRuntimeFault(const std::string& message);

// "<class>: <text>" of an exception, the class as written in source without a leading "*".
XERA_EXPORT std::string DescribeException(const std::exception& exception);

}  // namespace Pybrel
