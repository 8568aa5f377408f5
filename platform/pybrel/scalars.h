#pragma once

// Scalars by kind, between their API form (a pointer to the kind's C++ type, an enumeration as
// `int32_t`) and Python. Internal; with the interpreter lock held.

#include <Python.h>

#include <cstdint>

#include "quelo/types.h"

namespace Pybrel::Scalars {

// A new reference; throws `PythonError` (the Python error set) when Python cannot hold the value, such as
// a text that is not UTF-8 or a date outside Python's years.
PyObject* ToPython(uint64_t kind, const void* value, const Quelo::Type* type);

// Reads `object` as a value of `kind` into `value`. Throws `Lindrel::InvalidArgumentException` saying
// what was expected and what came, or that a number is out of range.
void FromPython(PyObject* object, uint64_t kind, void* value, const Quelo::Type* type);

// Imports the datetime interface; false with a Python error set.
bool Init();

}  // namespace Pybrel::Scalars
