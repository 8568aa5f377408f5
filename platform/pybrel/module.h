#pragma once

// The module "pybrel" that `PybrelLib_Init` makes. Internal.

#include <Python.h>

namespace Pybrel {

// The native functions of the module, ending with an empty entry.
PyMethodDef* ModuleFunctions();

// The module (borrowed), or null before `PybrelLib_Init` succeeded.
PyObject* GetModule();

}  // namespace Pybrel
