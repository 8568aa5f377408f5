#pragma once

// Small tools for code that calls the interpreter: owned references, and an exception that stands for
// "a Python error is set". Internal; everything here runs with the interpreter lock held.

#include <Python.h>

#include <memory>
#include <string>

namespace Pybrel {

// Thrown where a Python call failed; the Python error stays set for the caller to hand on.
struct PythonError {};

struct DecRef {
  void operator()(PyObject* object) const { Py_DECREF(object); }
};
using Owned = std::unique_ptr<PyObject, DecRef>;

// `object`, or `PythonError` when it is null (the call that gave it failed).
inline PyObject* Check(PyObject* object) {
  if (object == nullptr) {
    throw PythonError();
  }
  return object;
}

// Sets a Python error and throws `PythonError`.
[[noreturn]] inline void Fail(PyObject* exceptionClass, const char* message) {
  PyErr_SetString(exceptionClass, message);
  throw PythonError();
}

// The name of an object's class, for messages.
inline const char* ClassName(PyObject* object) { return Py_TYPE(object)->tp_name; }

// An object's str() for messages: "(null)" for no object, "(unprintable)" where str() fails, whose error is
// cleared.
inline std::string TextOf(PyObject* object) {
  if (object == nullptr) {
    return "(null)";
  }
  Owned shown(PyObject_Str(object));
  const char* text = shown != nullptr ? PyUnicode_AsUTF8(shown.get()) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return "(unprintable)";
  }
  return text;
}

}  // namespace Pybrel
