#pragma once

// Types that the Python side defines.
//
// Python code declares them through the module "pybrel" (`CreateDataType`, `CreateEnumType`,
// `CreateManagedType`) and gets their classes at once. The runtime learns of them from the type manager
// that the bridge serves under `kTypeManagerId` through the managed-object manager's stub adapter
// (mo_manager.h): its `queryTypeInfo` describes every declared type, and `ToDynamicTypeSpecs` turns that
// description into what `Quelo::CreateDynamicTypes` makes. Values of such a type convert once the runtime
// has made it. Thread-safe.

#include "kiv/base_types.h"
#include "quelo/dynamic_types.h"

namespace Pybrel {

// The identifier of the Python side's type manager.
inline constexpr const char* kTypeManagerId = "ha-dynamic-type-manager-python";

using AllTypeInfo = Quelo::Reflection::DynamicTypeManager::AllTypeInfo;

// The specifications of the described types, in the description's order. A description that lacks a
// name or names a field twice throws `Lindrel::InvalidArgumentException`.
XERA_EXPORT Quelo::DynamicTypeSpecs ToDynamicTypeSpecs(const AllTypeInfo& info);

}  // namespace Pybrel
