// The module "pybrel" for Python code that imports it before any module of the product has readied the
// bridge, such as the daemon defining its managed objects.

#include <Python.h>

#include "module.h"
#include "pybrel/pybrel.h"

PyMODINIT_FUNC PyInit_pybrel() {
  if (!PybrelLib_Init()) {
    PyErr_SetString(PyExc_RuntimeError, "Failed to init PybrelLib");
    return nullptr;
  }
  return Py_NewRef(Pybrel::GetModule());
}
