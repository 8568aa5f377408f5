#pragma once

// The methods of pyXeraHealth, one file each. Each is a plain extension function over positional arguments:
// it returns a new reference, or null with a Python error set.

#include <Python.h>

namespace Xera::HealthBindings {

// The components on this host's disks that the kernel reports in an invalid state (component_health.cpp).
PyObject* GetXeraComponentsHealth(PyObject* self, PyObject* args);

// A central policy profile as expression text or, unless the optional second argument is False, as a policy
// filter, through the conversion library (rotk_conversion.cpp).
PyObject* RotkToXeraExpressionString(PyObject* self, PyObject* args);

// The SMART parameters of a list of devices (smart_stats.cpp).
PyObject* GetSmartStats(PyObject* self, PyObject* args);

}  // namespace Xera::HealthBindings
