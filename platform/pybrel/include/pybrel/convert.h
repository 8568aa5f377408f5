#pragma once

// Conversion of API values to Python and back, one algorithm over the type records for every type,
// compiled-in and dynamic alike.
//
// Python forms (the classes are made from the type records on first use, see `pybrel_types.h`):
//   data object / fault      an instance of its type's class; every field is an attribute, None while unset.
//                            Fault classes are Python exceptions.
//   reference                an instance of the managed type's class (or of `ManagedObject`) with `_moId`
//   string, boolean          str, bool
//   int / long               int / `Long` (an int that stays a long on the way back)
//   float                    float
//   dateTime                 datetime.datetime with its time zone
//   binary                   bytes
//   enumeration value        an instance of the enumeration's class, a str
//   array                    a list of the array's class (`<Class>.Array`), which remembers its type
//
// All functions may be called with or without the interpreter lock; they take it themselves. None of them
// may be called while holding a native lock (see gil.h).

#include <string>

#include "lindrel/optional.h"
#include "lindrel/ref.h"
#include "pybrel/python_fwd.h"
#include "quelo/any.h"

namespace Pybrel {

// The deepest nesting of lists and objects that a conversion follows.
inline constexpr int kMaxDepth = 64;

}  // namespace Pybrel

// The API value of a Python object: null for None. A list without a class of its own becomes an array of
// the nearest type that all its elements share; an empty one becomes null, which narrows to any array
// type. Throws `Lindrel::InvalidArgumentException` naming the path of the offending part ("[2].name") for
// a value that has no API form, a cycle, or nesting deeper than `kMaxDepth`; with `expected`, also for a
// value that is not of that type (a list's elements are checked against the array's element type).
XERA_EXPORT Lindrel::Ref<Quelo::Any> PyObject_AsQueloAny(PyObject* object);
XERA_EXPORT Lindrel::Ref<Quelo::Any> PyObject_AsQueloAny(PyObject* object, const Quelo::Type* expected);

// Scalars. A text must be a str; an optional is unset for None. Throws as `PyObject_AsQueloAny`.
template <typename T>
T PyObject_AsQueloPrimitive(PyObject* object);
template <>
XERA_EXPORT std::string PyObject_AsQueloPrimitive<std::string>(PyObject* object);
template <>
XERA_EXPORT Lindrel::Optional<int> PyObject_AsQueloPrimitive<Lindrel::Optional<int>>(PyObject* object);
template <>
XERA_EXPORT Lindrel::Optional<bool> PyObject_AsQueloPrimitive<Lindrel::Optional<bool>>(PyObject* object);
template <>
XERA_EXPORT Lindrel::Optional<int64_t> PyObject_AsQueloPrimitive<Lindrel::Optional<int64_t>>(
    PyObject* object);

// A new reference to the Python form of `value` (None for null), or null with a Python error set.
// Linear in the size of the value.
XERA_EXPORT PyObject* PyObject_FromQueloAny(const Quelo::Any* value);

// A new reference, or null with a Python error set (a text that is not UTF-8).
template <typename T>
PyObject* PyObject_FromQueloPrimitive(const T& value);
template <>
XERA_EXPORT PyObject* PyObject_FromQueloPrimitive<std::string>(const std::string& value);
