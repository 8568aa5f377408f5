// Methods whose native work is not in the module yet: they refuse every call.

#include "health_methods.h"

namespace Xera::HealthBindings {

PyObject* GetXeraComponentsHealth(PyObject* /*self*/, PyObject* /*args*/) {
  PyErr_SetString(PyExc_NotImplementedError, "GetXeraComponentsHealth");
  return nullptr;
}

}  // namespace Xera::HealthBindings
