#pragma once

// The Python class of each API type, made from its record on first use, and the way back from a class
// to its type. Internal; everything here runs with the interpreter lock held.

#include <Python.h>

#include <string_view>

#include "quelo/types.h"

namespace Pybrel::Classes {

// The bases that the module "pybrel" defines, looked up once by `Init`.
struct Bases {
  PyObject* dataObject;
  PyObject* methodFault;
  PyObject* managedObject;
  PyObject* enumValue;
  PyObject* array;
  PyObject* longValue;
  PyObject* makeReference;
};

// Reads the bases from the module's dictionary. False with a Python error set when one is missing.
bool Init(PyObject* moduleDict);
const Bases& GetBases();

// The class of a type (borrowed, lives as long as the process); null with a Python error set when
// Python cannot make it. Scalar types other than arrays of them have none (null, TypeError).
PyObject* ClassOf(const Quelo::Type* type);

// The class of the type of that name ("kiv.host.ScsiDisk", "long[]"): a class the Python side declared,
// or one made from the runtime's type. Null without an error when there is no such type.
PyObject* ClassByName(std::string_view name);

// Makes `cls` the class of the type `name`, which Python declared; the class is kept.
void DeclareClass(std::string_view name, PyObject* cls);

// The API type that a Python object's class stands for, through the class's `_typeName`: null when the
// class is none of the bridge's; throws `Lindrel::InvalidArgumentException` when it names a type that the
// runtime has not loaded.
const Quelo::Type* TypeOfObject(PyObject* object);

// The field names of a data type as interned Python texts, all fields, the bases' first (borrowed).
const std::vector<PyObject*>& FieldNames(const Quelo::DataType* type);

}  // namespace Pybrel::Classes
