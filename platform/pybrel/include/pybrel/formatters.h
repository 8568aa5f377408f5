#pragma once

// Log texts of Python errors and objects, as arguments of `Lindrel::Format`.

#include <string>

#include "base/export.h"
#include "pybrel/python_fwd.h"

namespace Pybrel {

// Takes the pending Python error when it is made (clearing it) and shows it as
// "<class>: <text>" followed by its Python traceback; "no Python error" when none was pending.
class XERA_EXPORT PyErrFormatter {
 public:
  PyErrFormatter();
  std::string ToString() const { return text_; }

 private:
  std::string text_;
};

class XERA_EXPORT PyObjectFormatter {
 public:
  // `repr` of the object ("(null)" for null); a repr that raises shows as that error, which is cleared.
  static std::string Format(PyObject* object);
};

}  // namespace Pybrel
