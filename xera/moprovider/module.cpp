// PyXeraMOProvider: the module through which the management daemon reaches the host's storage
// cluster. Importing it sets up the core runtime (unless another module did), the provider and, when
// the daemon runs as the service, the background machinery; the interpreter's exit runs the clean-up.
//
// Outside service mode (a main script other than "xeraperfsvc.py": tools and tests) the module starts
// no task monitor, no provider initialisation, no idle monitor and no object library, and its
// liveness checks are slower.

#include <Python.h>

#include <cxxabi.h>

#include <exception>
#include <string>

#include "fennlib/fennlib.h"
#include "lindrel/app.h"
#include "lindrel/log_context.h"
#include "lindrel/logger.h"
#include "method_table.h"
#include "module_setup.h"
#include "pybrel/pybrel.h"
#include "xeralib/exceptions.h"

namespace {

constexpr int kModuleApiVersion = 1013;

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "PyXeraMOProvider", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

// What steps that must not stop the import failed with, as the import's error.
void SetImportError(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Trunctl::Lib::Xera::XeraCtlException& library) {
    PyErr_Format(PyExc_RuntimeError, "XeraCtlException: %s", library.GetDetailedMessage().c_str());
  } catch (const Lindrel::Exception& runtime) {
    PyErr_SetString(PyExc_RuntimeError, runtime.GetMessage().c_str());
  } catch (const std::exception& other) {
    PyErr_SetString(PyExc_RuntimeError, Pybrel::DescribeException(other).c_str());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown exception");
  }
}

}  // namespace

PyMODINIT_FUNC PyInit_PyXeraMOProvider() {
  std::string problem;
  definition.m_methods = Xera::MoProvider::GetMethodTable(problem);
  if (definition.m_methods == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, problem.c_str());
    return nullptr;
  }
  PyObject* module = PyModule_Create2(&definition, kModuleApiVersion);
  if (module == nullptr) {
    return nullptr;
  }
  try {
    Xera::MoProvider::ModuleSetup::Run();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    SetImportError(std::current_exception());
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
