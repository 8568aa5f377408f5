// pyXeraHealth (libpy3XeraHealth): the host-level health facts that only native code reaches, for the
// daemon's health checks. The module is plain functions and starts no thread; what it keeps between calls is
// the conversion library once loaded (rotk_conversion.cpp), and SMART calls take turns on a mutex of its own
// (smart_stats.cpp). The same object exports the kernel status messages, which other native code of the
// process looks up.

#include <Python.h>

#include "health_methods.h"
#include "policy_object.h"

namespace Xera::HealthBindings {
namespace {

constexpr int kModuleApiVersion = 1013;

// The UUID by which the cluster directory names the local node.
constexpr char kUuidSelf[] = "00000002-0000-0000-0000-000000000000";

struct IntegerConstant {
  const char* name;
  long value;
};

// Kernel return statuses that the health checks compare results with.
constexpr IntegerConstant kStatusConstants[] = {
    {"NUK_OK", 0},
    {"NUK_IS_DISABLED", 0x0BAD0030},
    {"NUK_IS_ENABLED", 0x0BAD002F},
    {"NUK_NOT_FOUND", 0x0BAD0003},
    {"NUK_EOVERFLOW", 0x0BAD0113},
};

PyMethodDef methods[] = {
    {"GetXeraComponentsHealth", GetXeraComponentsHealth, METH_VARARGS, "GetXeraComponentsHealth"},
    {"RotkToXeraExpressionString", RotkToXeraExpressionString, METH_VARARGS, "RotkToXeraExpressionString"},
    {"GetSmartStats", GetSmartStats, METH_VARARGS, "Get SMART Stats on device"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT,
    "pyXeraHealth",
    "python XERA Health bindings",
    0,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool AddConstants(PyObject* module) {
  if (PyModule_AddStringConstant(module, "XERA_UUID_SELF", kUuidSelf) != 0) {
    return false;
  }
  for (const IntegerConstant& constant : kStatusConstants) {
    if (PyModule_AddIntConstant(module, constant.name, constant.value) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace Xera::HealthBindings

// The interpreter's thread support is always initialised in the versions this module is built for, so the
// methods may release the interpreter lock without further set-up.
PyMODINIT_FUNC PyInit_pyXeraHealth() {
  using namespace Xera::HealthBindings;
  PyTypeObject* policyType = ReadyPolicyType();
  if (policyType == nullptr) {
    return nullptr;
  }
  PyObject* module = PyModule_Create2(&moduleDef, kModuleApiVersion);
  if (module == nullptr) {
    return nullptr;
  }
  if (PyModule_AddObjectRef(module, "XeraConfigurationPolicy", reinterpret_cast<PyObject*>(policyType)) !=
          0 ||
      !AddConstants(module)) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
