#pragma once

// The module "pybrel" that `PybrelLib_Init` makes. Internal.

#include <Python.h>

#include "base/export.h"

namespace Pybrel {

// The native functions of the module, ending with an empty entry.
PyMethodDef* ModuleFunctions();

// The module (borrowed), or null before `PybrelLib_Init` succeeded. Exported for the module "pybrel".
XERA_EXPORT PyObject* GetModule();

}  // namespace Pybrel
