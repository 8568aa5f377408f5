// The native functions of the module "pybrel".

#include "module.h"

#include <string_view>

#include "classes.h"

namespace Pybrel {
namespace {

// `_GetClass(name)`: the class of an API type, or None.
PyObject* GetClass(PyObject* /*module*/, PyObject* name) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
  if (text == nullptr) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_TypeError, "A type name is a str");
    }
    return nullptr;
  }
  PyObject* cls = Classes::ClassByName(std::string_view(text, static_cast<size_t>(size)));
  if (cls == nullptr) {
    return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
  }
  return Py_NewRef(cls);
}

// `_DeclareClass(name, cls)`: `cls` is the class of the type `name`, which Python declared.
PyObject* DeclareClass(PyObject* /*module*/, PyObject* args) {
  const char* name = nullptr;
  PyObject* cls = nullptr;
  if (!PyArg_ParseTuple(args, "sO!", &name, &PyType_Type, &cls)) {
    return nullptr;
  }
  Classes::DeclareClass(name, cls);
  Py_RETURN_NONE;
}

PyMethodDef functions[] = {
    {"_GetClass", GetClass, METH_O, "The class of the API type of that name, or None."},
    {"_DeclareClass", DeclareClass, METH_VARARGS, "Makes a class the class of a type that Python declared."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* ModuleFunctions() { return functions; }

}  // namespace Pybrel
