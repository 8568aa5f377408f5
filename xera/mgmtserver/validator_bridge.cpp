#include "validator_bridge.h"

#include <Python.h>

#include <cctype>

#include "kiv/base_types.h"
#include "lindrel/app.h"
#include "pybrel/convert.h"
#include "pybrel/fault.h"
#include "pybrel/formatters.h"
#include "pybrel/gil.h"
#include "quelo/runtime_fault.h"

namespace Xera {
namespace {

// The callable that `RegisterValidator` stored; read and replaced with the interpreter lock held only.
PyObject* gValidator = nullptr;

// An owned Python reference, dropped at the end of the scope; the interpreter lock is held throughout.
class PyRef {
 public:
  explicit PyRef(PyObject* object) : object_(object) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(object_); }
  PyObject* Get() const { return object_; }
  PyObject* Release() {
    PyObject* object = object_;
    object_ = nullptr;
    return object;
  }

 private:
  PyObject* object_;
};

// The name under which Python knows the method: "queryMobStatus" is "QueryMobStatus".
std::string PythonName(const Quelo::ManagedMethod& method) {
  std::string name = method.GetName();
  if (!name.empty()) {
    name.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(name.front())));
  }
  return name;
}

[[noreturn]] void ThrowInvalidArgument(const Quelo::ParamInfo& param, const Quelo::Any& argument) {
  const Pybrel::PyErrFormatter error;
  if (Lindrel::Service::Logger::IsEnabled(Lindrel::Service::LogLevel::kWarning)) {
    Lindrel::Service::Logger::sDefaultLogger->Warning(
        "Failed to create pyquelo object for parameter '%1': %2. QueloObject: %3", param.name,
        error.ToString(), Quelo::IsSecret(param) ? std::string("(secret)") : argument.ToString());
  }
  const Lindrel::Ref<Quelo::Fault::InvalidArgument> fault(new Quelo::Fault::InvalidArgument());
  fault->invalidProperty = std::string(param.name);
  fault->Throw();
}

// {parameter name: Python form} of the arguments that are present and not None.
PyObject* ArgumentDict(const Quelo::ManagedMethod& method, const Quelo::ArgVector& args) {
  PyRef dict(PyDict_New());
  if (dict.Get() == nullptr) {
    return nullptr;
  }
  for (size_t i = 0; i < args.size() && static_cast<int>(i) < method.GetParamCount(); ++i) {
    if (args[i] == nullptr) {
      continue;
    }
    const Quelo::ParamInfo& param = method.GetParam(static_cast<int>(i));
    PyRef value(PyObject_FromQueloAny(args[i]));
    if (value.Get() == nullptr) {
      ThrowInvalidArgument(param, *args[i]);
    }
    if (value.Get() != Py_None && PyDict_SetItemString(dict.Get(), param.name, value.Get()) != 0) {
      return nullptr;
    }
  }
  return dict.Release();
}

// The fault of the pending Python error, thrown.
[[noreturn]] void ThrowPythonError() {
  Lindrel::Ref<Quelo::MethodFault> fault;
  if (!Pybrel_GetFault(fault) || fault == nullptr) {
    fault = Pybrel::MakeRuntimeFault("The validator failed without saying why");
  }
  fault->Throw();
}

const ValidatorFn gBridge = PyValidatorBridge;

}  // namespace

void StorePythonValidator(PyObject* callable) {
  Py_XINCREF(callable);
  PyObject* previous = gValidator;
  gValidator = callable;
  Py_XDECREF(previous);
}

void PyValidatorBridge(Quelo::MoRef* target, const Quelo::ManagedMethod* method,
                       const Quelo::ArgVector& args) {
  const Pybrel::GilLock gil;
  if (gValidator == nullptr || gValidator == Py_None) {
    return;
  }
  // The callable may be replaced while it runs; this call keeps the one it started with.
  PyRef validator((Py_INCREF(gValidator), gValidator));
  PyRef dict(ArgumentDict(*method, args));
  if (dict.Get() == nullptr) {
    ThrowPythonError();
  }
  PyRef pyTarget(PyObject_FromQueloAny(target));
  PyRef pyName(pyTarget.Get() != nullptr ? PyObject_FromQueloPrimitive<std::string>(PythonName(*method))
                                         : nullptr);
  if (pyName.Get() == nullptr) {
    ThrowPythonError();
  }
  PyRef call(PyTuple_Pack(3, pyTarget.Get(), pyName.Get(), dict.Get()));
  if (call.Get() == nullptr) {
    ThrowPythonError();
  }
  PyRef result(PyObject_CallObject(validator.Get(), call.Get()));
  if (result.Get() == nullptr) {
    ThrowPythonError();
  }
}

const ValidatorFn* GetPyValidatorBridge() { return &gBridge; }

}  // namespace Xera
