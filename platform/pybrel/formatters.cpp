/*
 * Turns Python errors and objects into text. Building a PyErrFormatter takes the pending error out
 * of the interpreter, so the error is gone afterwards and its text lives on in the formatter.
 * PyObjectFormatter relies on that: when a repr fails, it builds a PyErrFormatter, which both
 * describes the failure and clears it. Both take the interpreter lock themselves and answer a C++
 * exception with its text.
 */
#include "pybrel/formatters.h"

#include <Python.h>

#include "pybrel/gil.h"
#include "python_error.h"

namespace Pybrel {
namespace {

// "<class>: <text>", then the traceback's lines as the traceback module writes them.
std::string Describe(PyObject* type, PyObject* value, PyObject* traceback) {
  std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
  const std::string message = TextOf(value);
  if (!message.empty()) {
    text += ": " + message;
  }
  if (traceback == nullptr) {
    return text;
  }
  Owned module(PyImport_ImportModule("traceback"));
  Owned lines(module != nullptr ? PyObject_CallMethod(module.get(), "format_tb", "O", traceback) : nullptr);
  if (lines == nullptr || !PyList_Check(lines.get())) {
    // Without the traceback module's lines the short text still serves, and the error of the
    // failed import or call must not stay pending.
    PyErr_Clear();
    return text;
  }
  text += "\nTraceback (most recent call last):\n";
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines.get()); ++i) {
    text += TextOf(PyList_GET_ITEM(lines.get(), i));
  }
  // Each entry from format_tb ends in a newline, and the last one is cut.
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

}  // namespace

PyErrFormatter::PyErrFormatter() : text_("no Python error") {
  try {
    GilLock gil;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
      return;
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    text_ = Describe(type, value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
  } catch (const std::exception& failure) {
    text_ = failure.what();
  }
}

std::string PyObjectFormatter::Format(PyObject* object) {
  if (object == nullptr) {
    return "(null)";
  }
  try {
    GilLock gil;
    Owned shown(PyObject_Repr(object));
    if (shown == nullptr) {
      return "(repr failed: " + PyErrFormatter().ToString() + ")";
    }
    const char* text = PyUnicode_AsUTF8(shown.get());
    if (text == nullptr) {
      return "(repr failed: " + PyErrFormatter().ToString() + ")";
    }
    return text;
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

}  // namespace Pybrel
