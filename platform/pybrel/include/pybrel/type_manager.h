#pragma once

// Types that the Python side defines. Python code declares them through the module "pybrel"
// (`pybrel.CreateDataType`, `CreateEnumType`, `CreateManagedType`) and gets their classes at once; the
// runtime learns of them from the type manager that the bridge serves under `kTypeManagerId` through the
// manager's stub adapter (mo_manager.h), and loads them as dynamic types. Values of such a type convert
// once the runtime has loaded it.

namespace Pybrel {

// The identifier of the Python side's type manager.
inline constexpr const char* kTypeManagerId = "ha-dynamic-type-manager-python";

}  // namespace Pybrel
