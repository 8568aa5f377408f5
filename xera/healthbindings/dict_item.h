#pragma once

#include <Python.h>

namespace Xera::HealthBindings {

// Puts `value` under `key` and steals it; false with a Python error, also for a null value (whose
// construction failed and set the error).
inline bool PutItem(PyObject* dict, const char* key, PyObject* value) {
  if (value == nullptr) {
    return false;
  }
  const int result = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return result == 0;
}

}  // namespace Xera::HealthBindings
