/*
 * Carries failures across the Python boundary in both directions. On the way out, a caught C++
 * exception is turned into a method fault, and the fault's Python form becomes the pending Python
 * error. On the way in, the pending error is taken from the interpreter and becomes a method fault
 * again, either the raised fault itself or a runtime fault that describes the exception. The state
 * they share is the interpreter's own error indicator, so it is touched only under a GilLock; when
 * the lock cannot be had, no error is read or set.
 */
#include "pybrel/fault.h"

#include <Python.h>

#include <cxxabi.h>

#include <typeinfo>

#include "classes.h"
#include "from_python.h"
#include "lindrel/format.h"
#include "pybrel/convert.h"
#include "pybrel/gil.h"
#include "python_error.h"
#include "quelo/runtime_fault.h"

namespace Pybrel {
namespace {

bool ErrorPending() {
  try {
    GilLock gil;
    return PyErr_Occurred() != nullptr;
  } catch (const Lindrel::Exception&) {
    return false;
  }
}

// The method fault of a raised Python exception (a new reference's worth of work, all under the lock).
Lindrel::Ref<Quelo::MethodFault> FaultOfException(PyObject* type, PyObject* value) {
  std::string description = reinterpret_cast<PyTypeObject*>(type)->tp_name;
  if (value != nullptr &&
      PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(Classes::GetBases().methodFault))) {
    try {
      return RaisedFaultOf(value);
    } catch (const Lindrel::Exception& failure) {
      // A fault of a type the runtime lacks still fails the call, as a runtime fault that names it.
      return MakeRuntimeFault(Lindrel::Format("%1 (%2)", description, failure.GetMessage()));
    }
  }
  // A ValueError raised with the text "bad id" gives "ValueError: bad id", and one without text
  // just "ValueError".
  const std::string text = value != nullptr ? TextOf(value) : "";
  return MakeRuntimeFault(text.empty() ? description : description + ": " + text);
}

}  // namespace

Lindrel::Ref<Quelo::MethodFault> MakeRuntimeFault(const std::string& message) {
  return Lindrel::Ref<Quelo::MethodFault>(new Quelo::RuntimeFault(message));
}

std::string DescribeException(const std::exception& exception) {
  std::string name = Lindrel::TypeName(typeid(exception));
  if (name.starts_with('*')) {
    name.erase(0, 1);
  }
  const auto* runtime = dynamic_cast<const Lindrel::Throwable*>(&exception);
  return Lindrel::Format("%1: %2", name,
                         runtime != nullptr ? runtime->GetMessage() : std::string(exception.what()));
}

void SetPythonError(const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(caught);
  } catch (abi::__forced_unwind&) {
    // A forced unwind of the thread must go on: the catch-all below would swallow it, and the
    // runtime ends the process when that happens.
    throw;
  } catch (const Quelo::MethodFault::Exception& fault) {
    Pybrel_SetFault(fault.GetFault(), fault.Where());
  } catch (const Lindrel::Exception& failure) {
    if (!ErrorPending()) {
      Pybrel_SetFault(MakeRuntimeFault(DescribeException(failure)), failure.Where());
    }
  } catch (const std::exception& failure) {
    if (!ErrorPending()) {
      Pybrel_SetFault(MakeRuntimeFault(DescribeException(failure)), nullptr);
    }
  } catch (...) {
    if (!ErrorPending()) {
      Pybrel_SetFault(MakeRuntimeFault("unknown exception"), nullptr);
    }
  }
}

}  // namespace Pybrel

void Pybrel_SetFault(const Quelo::MethodFault* fault, const Lindrel::System::Backtrace* backtrace) {
  try {
    Pybrel::GilLock gil;
    // The error that this one replaces goes first: building a Python object with an error pending fails.
    PyErr_Clear();
    Lindrel::Ref<Quelo::MethodFault> raised =
        fault != nullptr ? Lindrel::Ref<Quelo::MethodFault>(const_cast<Quelo::MethodFault*>(fault))
                         : Pybrel::MakeRuntimeFault("no fault given");
    PyObject* value = PyObject_FromQueloAny(raised);
    if (value == nullptr) {
      return;  // the conversion's error is the one to see
    }
    if (backtrace != nullptr) {
      Pybrel::Owned text(PyUnicode_FromString(backtrace->ToString().c_str()));
      if (text == nullptr || PyObject_SetAttrString(value, "_nativeBacktrace", text.get()) != 0) {
        // The back-trace is an extra: when it cannot be attached, its error is dropped and the
        // fault is still raised.
        PyErr_Clear();
      }
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value)), value);
    // PyErr_SetObject takes its own references, so the one from the conversion is given back.
    Py_DECREF(value);
  } catch (const Lindrel::Exception&) {
    // No interpreter: there is nowhere to set the error.
  }
}

bool Pybrel_GetFault(Lindrel::Ref<Quelo::MethodFault>& fault) {
  try {
    Pybrel::GilLock gil;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
      return false;
    }
    // A fetched value may still be null, a text or a tuple of arguments; normalising makes it an
    // instance of the exception class, which the check against the fault base needs.
    PyErr_NormalizeException(&type, &value, &traceback);
    fault = Pybrel::FaultOfException(type, value);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return true;
  } catch (const Lindrel::Exception&) {
    return false;
  }
}
