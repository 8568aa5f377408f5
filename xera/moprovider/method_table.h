#pragma once

// The module's method table, gathered from the rows that each source file registers.

#include <string>

#include "pybrel/python_fwd.h"

struct PyMethodDef;

namespace Xera::MoProvider {

// The rows in the order of their indices, ended by the empty row; valid for the life of the process.
// Null, with the reason in `problem`, when two rows claim one index or one name.
PyMethodDef* GetMethodTable(std::string& problem);

}  // namespace Xera::MoProvider
