#pragma once

// The store of declared types and the native type manager that describes them. Internal.

#include <Python.h>

#include "pybrel/type_manager.h"

namespace Pybrel::TypeManager {

// The native functions `_DeclareDataType`, `_DeclareEnumType` and `_DeclareManagedType` of the module.
extern PyMethodDef kFunctions[];

// The managed object served under `kTypeManagerId`.
Quelo::ManagedObject* GetObject();

}  // namespace Pybrel::TypeManager
