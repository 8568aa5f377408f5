// API values to Python, over the type records.

#include <Python.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "classes.h"
#include "pybrel/convert.h"
#include "pybrel/gil.h"
#include "python_error.h"
#include "quelo/dynamic_data.h"
#include "quelo/mo_ref.h"
#include "scalars.h"

namespace Pybrel {
namespace {

class ToPython {
 public:
  // A new reference; throws `PythonError` with the Python error set.
  PyObject* Convert(const Quelo::Any* value) {
    if (value == nullptr) {
      return Py_NewRef(Py_None);
    }
    if (const auto* boxed = dynamic_cast<const Quelo::PrimitiveBase*>(value)) {
      return Scalars::ToPython(boxed->GetValueKind(), boxed->GetValueAddress(), boxed->_GetType());
    }
    if (const auto* reference = dynamic_cast<const Quelo::MoRef*>(value)) {
      return ConvertReference(*reference);
    }
    Enter(value);
    PyObject* converted = ConvertContainer(value);
    path_.pop_back();
    return converted;
  }

 private:
  // Values are trees of counted references; a cycle or a runaway depth would otherwise never end.
  void Enter(const Quelo::Any* value) {
    if (std::find(path_.begin(), path_.end(), value) != path_.end()) {
      Fail(PyExc_ValueError, "The API value holds itself (a cycle)");
    }
    if (path_.size() >= kMaxDepth) {
      Fail(PyExc_ValueError, "The API value is nested deeper than 64");
    }
    path_.push_back(value);
  }

  PyObject* ConvertContainer(const Quelo::Any* value) {
    if (const auto* values = dynamic_cast<const Quelo::ValueArrayBase*>(value)) {
      return ConvertValueArray(*values);
    }
    if (const auto* objects = dynamic_cast<const Quelo::DataArrayBase*>(value)) {
      return ConvertDataArray(*objects);
    }
    if (const auto* object = dynamic_cast<const Quelo::DynamicData*>(value)) {
      return ConvertObject(*object);
    }
    Fail(PyExc_TypeError, "The API value has no Python form");
  }

  PyObject* NewOf(const Quelo::Type* type) {
    PyObject* cls = Classes::ClassOf(type);
    return Check(cls != nullptr ? PyObject_CallNoArgs(cls) : nullptr);
  }

  PyObject* ConvertValueArray(const Quelo::ValueArrayBase& values) {
    Owned list(NewOf(values._GetType()));
    const uint64_t kind = values.GetElementKind();
    const Quelo::Type* element = values.GetElementType();
    Quelo::ScalarValue scalar;
    for (size_t i = 0; i < values.GetSize(); ++i) {
      values.GetElement(i, scalar.Address(kind));
      Owned item(Scalars::ToPython(kind, scalar.Address(kind), element));
      Check(PyList_Append(list.get(), item.get()) == 0 ? item.get() : nullptr);
    }
    return list.release();
  }

  PyObject* ConvertDataArray(const Quelo::DataArrayBase& objects) {
    Owned list(NewOf(objects._GetType()));
    for (size_t i = 0; i < objects.GetSize(); ++i) {
      Owned item(Convert(objects.GetItem(i)));
      Check(PyList_Append(list.get(), item.get()) == 0 ? item.get() : nullptr);
    }
    return list.release();
  }

  PyObject* ConvertObject(const Quelo::DynamicData& object) {
    const Quelo::DataType* type = object._GetDataType();
    Owned instance(NewOf(type));
    Owned dict(Check(PyObject_GenericGetDict(instance.get(), nullptr)));
    const std::vector<PyObject*>& names = Classes::FieldNames(type);
    const std::vector<Quelo::Field>& fields = type->GetAllFields();
    for (size_t i = 0; i < fields.size(); ++i) {
      const Quelo::Field& field = fields[i];
      const void* held = field.owner->GetDataInfo().getPtr(&object, field.index);
      if (held == nullptr) {
        continue;
      }
      const Quelo::Type* fieldType = Quelo::ResolveType(field.info->type);
      Owned value(Quelo::IsObjectValued(*field.info->type, field.info->flags)
                      ? Convert(static_cast<const Quelo::Any*>(held))
                      : Scalars::ToPython(fieldType->GetKind(), held, fieldType));
      Check(PyDict_SetItem(dict.get(), names[i], value.get()) == 0 ? value.get() : nullptr);
    }
    return instance.release();
  }

  static PyObject* ConvertReference(const Quelo::MoRef& reference) {
    const Quelo::Type* type = Quelo::FindTypeByWireName(reference.GetTypeName());
    PyObject* cls = type != nullptr && type->GetKind() == Quelo::kKindManaged
                        ? Classes::ClassOf(type)
                        : Classes::GetBases().managedObject;
    Check(cls);
    return Check(PyObject_CallFunction(Classes::GetBases().makeReference, "Os#", cls,
                                       reference.GetValue().data(),
                                       static_cast<Py_ssize_t>(reference.GetValue().size())));
  }

  std::vector<const Quelo::Any*> path_;
};

}  // namespace

}  // namespace Pybrel

PyObject* PyObject_FromQueloAny(const Quelo::Any* value) {
  try {
    Pybrel::GilLock gil;
    try {
      return Pybrel::ToPython().Convert(value);
    } catch (const Pybrel::PythonError&) {
      return nullptr;
    } catch (const std::exception& failure) {
      PyErr_SetString(PyExc_RuntimeError, failure.what());
      return nullptr;
    }
  } catch (const Lindrel::Exception&) {
    // No interpreter to hold an error: nothing can be converted.
    return nullptr;
  }
}

template <>
PyObject* PyObject_FromQueloPrimitive<std::string>(const std::string& value) {
  try {
    Pybrel::GilLock gil;
    return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "strict");
  } catch (const Lindrel::Exception&) {
    return nullptr;
  }
}
