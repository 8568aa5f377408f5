#include "type_manager.h"

#include <set>
#include <string>
#include <vector>

#include "lindrel/exception.h"
#include "lindrel/format.h"
#include "pybrel/convert.h"
#include "pybrel/gil.h"
#include "python_error.h"
#include "quelo/soap_stub_adapter.h"

namespace Pybrel {
namespace {

using Lindrel::Ref;
using Quelo::Reflection::DynamicTypeManager;

// The declarations, guarded by the interpreter lock: they arrive from Python, and readers copy them
// under the lock before they build anything.
Quelo::DynamicTypeSpecs& Declared() {
  static auto* specs = new Quelo::DynamicTypeSpecs();
  return *specs;
}

// Description records from specifications, and back.

Ref<DynamicTypeManager::PropertyTypeInfo> Describe(const Quelo::DynamicFieldSpec& field) {
  Ref<DynamicTypeManager::PropertyTypeInfo> info = new DynamicTypeManager::PropertyTypeInfo();
  info->name = field.name;
  info->type = field.type;
  info->array = field.array;
  info->optional = field.optional;
  info->secret = field.secret;
  if (!field.version.empty()) {
    info->version = field.version;
  }
  if (!field.privilege.empty()) {
    info->privId = field.privilege;
  }
  return info;
}

Quelo::DynamicFieldSpec Read(const DynamicTypeManager::PropertyTypeInfo& info) {
  if (info.name.empty() || info.type.empty()) {
    throw Lindrel::InvalidArgumentException("A described field lacks its name or type");
  }
  return {info.name,
          info.type,
          info.array,
          info.optional,
          info.secret,
          info.privId.value_or(""),
          info.version.value_or("")};
}

template <typename Array>
std::vector<Quelo::DynamicFieldSpec> ReadFields(Array* fields, const std::string& owner) {
  std::vector<Quelo::DynamicFieldSpec> specs;
  std::set<std::string> names;
  for (size_t i = 0; fields != nullptr && i < fields->GetSize(); ++i) {
    specs.push_back(Read(*fields->Get(i)));
    if (!names.insert(specs.back().name).second) {
      throw Lindrel::InvalidArgumentException(Lindrel::Format("%1 names %2 twice", owner, specs.back().name));
    }
  }
  return specs;
}

void RequireName(const std::string& name) {
  if (name.empty()) {
    throw Lindrel::InvalidArgumentException("A described type lacks its name");
  }
}

Ref<DynamicTypeManager::AllTypeInfo> DescribeAll(const Quelo::DynamicTypeSpecs& specs,
                                                 std::string_view filter) {
  Ref<DynamicTypeManager::AllTypeInfo> all = new DynamicTypeManager::AllTypeInfo();
  const auto wanted = [filter](const std::string& name) { return name.find(filter) != std::string::npos; };
  for (const Quelo::DynamicManagedTypeSpec& spec : specs.managed) {
    if (!wanted(spec.name)) {
      continue;
    }
    Ref<DynamicTypeManager::ManagedTypeInfo> info = new DynamicTypeManager::ManagedTypeInfo();
    info->name = spec.name;
    info->wireName = spec.wireName;
    info->version = spec.version;
    if (!spec.base.empty()) {
      info->base = spec.base;
    }
    for (const Quelo::DynamicFieldSpec& property : spec.properties) {
      info->GetProperty()->Append(Describe(property));
    }
    for (const Quelo::DynamicMethodSpec& method : spec.methods) {
      Ref<DynamicTypeManager::MethodTypeInfo> described = new DynamicTypeManager::MethodTypeInfo();
      described->name = method.name;
      described->wireName = method.wireName.empty() ? method.name : method.wireName;
      if (!method.version.empty()) {
        described->version = method.version;
      }
      if (!method.privilege.empty()) {
        described->privId = method.privilege;
      }
      for (const Quelo::DynamicFieldSpec& param : method.params) {
        described->GetParamTypeInfo()->Append(Describe(param));
      }
      if (!method.result.type.empty()) {
        described->returnTypeInfo = Describe(method.result);
      }
      for (const std::string& fault : method.faults) {
        described->GetFault()->Append(fault);
      }
      info->GetMethod()->Append(described);
    }
    all->GetManagedTypeInfo()->Append(info);
  }
  for (const Quelo::DynamicEnumTypeSpec& spec : specs.enums) {
    if (!wanted(spec.name)) {
      continue;
    }
    Ref<DynamicTypeManager::EnumTypeInfo> info = new DynamicTypeManager::EnumTypeInfo();
    info->name = spec.name;
    info->wireName = spec.wireName;
    info->version = spec.version;
    for (const std::string& value : spec.values) {
      info->GetValue()->Append(value);
    }
    all->GetEnumTypeInfo()->Append(info);
  }
  for (const Quelo::DynamicDataTypeSpec& spec : specs.data) {
    if (!wanted(spec.name)) {
      continue;
    }
    Ref<DynamicTypeManager::DataTypeInfo> info = new DynamicTypeManager::DataTypeInfo();
    info->name = spec.name;
    info->wireName = spec.wireName;
    info->version = spec.version;
    info->fault = spec.fault;
    if (!spec.base.empty()) {
      info->base = spec.base;
    }
    for (const Quelo::DynamicFieldSpec& field : spec.fields) {
      info->GetProperty()->Append(Describe(field));
    }
    all->GetDataTypeInfo()->Append(info);
  }
  return all;
}

// The native type manager, served through the managed-object manager's adapter.
class TypeManagerObject final : public DynamicTypeManager, public Lindrel::ObjectImpl {
 public:
  TypeManagerObject() : reference_(new Quelo::MoRef("DynamicTypeManager", kTypeManagerId)) {}

  Quelo::MoRef* _GetRef() const override { return reference_.Get(); }

  void QueryTypeInfo(DynamicTypeManager::FilterSpec* filterSpec,
                     Ref<DynamicTypeManager::AllTypeInfo>& result) override {
    Quelo::DynamicTypeSpecs copy;
    {
      GilLock gil;
      copy = Declared();
    }
    const std::string filter = filterSpec != nullptr ? filterSpec->typeSubstr.value_or("") : "";
    result = DescribeAll(copy, filter);
  }

 private:
  const Ref<Quelo::MoRef> reference_;
};

// Argument readers of the declaring functions. They run with the interpreter lock held.

std::string TextItem(PyObject* tuple, Py_ssize_t index) {
  PyObject* item = PyTuple_GetItem(tuple, index);
  if (item == nullptr || item == Py_None) {
    PyErr_Clear();
    return "";
  }
  return PyObject_AsQueloPrimitive<std::string>(item);
}

bool FlagItem(PyObject* tuple, Py_ssize_t index) {
  return PyObject_IsTrue(PyTuple_GetItem(tuple, index)) == 1;
}

// (name, type, array, optional, secret[, privilege])
Quelo::DynamicFieldSpec FieldOf(PyObject* tuple) {
  if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) < 5) {
    throw Lindrel::InvalidArgumentException("A field is (name, type, array, optional, secret[, privilege])");
  }
  Quelo::DynamicFieldSpec field{TextItem(tuple, 0),
                                TextItem(tuple, 1),
                                FlagItem(tuple, 2),
                                FlagItem(tuple, 3),
                                FlagItem(tuple, 4),
                                PyTuple_GET_SIZE(tuple) > 5 ? TextItem(tuple, 5) : "",
                                ""};
  if (field.name.empty() || field.type.empty()) {
    throw Lindrel::InvalidArgumentException("A field needs a name and a type");
  }
  return field;
}

std::vector<Quelo::DynamicFieldSpec> FieldsOf(PyObject* list) {
  std::vector<Quelo::DynamicFieldSpec> fields;
  Owned sequence(Check(PySequence_Fast(list, "fields are a list")));
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
    fields.push_back(FieldOf(PySequence_Fast_GET_ITEM(sequence.get(), i)));
  }
  return fields;
}

std::vector<std::string> TextsOf(PyObject* list) {
  std::vector<std::string> texts;
  Owned sequence(Check(PySequence_Fast(list, "expected a list of str")));
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
    texts.push_back(PyObject_AsQueloPrimitive<std::string>(PySequence_Fast_GET_ITEM(sequence.get(), i)));
  }
  return texts;
}

// (name, wireName, privilege, params, result or None, faults)
Quelo::DynamicMethodSpec MethodOf(PyObject* tuple) {
  if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) != 6) {
    throw Lindrel::InvalidArgumentException(
        "A method is (name, wireName, privilege, params, result, faults)");
  }
  Quelo::DynamicMethodSpec method;
  method.name = TextItem(tuple, 0);
  method.wireName = TextItem(tuple, 1);
  method.privilege = TextItem(tuple, 2);
  method.params = FieldsOf(PyTuple_GET_ITEM(tuple, 3));
  if (PyObject* result = PyTuple_GET_ITEM(tuple, 4); result != Py_None) {
    method.result = FieldOf(result);
  }
  method.faults = TextsOf(PyTuple_GET_ITEM(tuple, 5));
  return method;
}

bool Known(const std::string& name) {
  const Quelo::DynamicTypeSpecs& specs = Declared();
  const auto same = [&name](const auto& spec) { return spec.name == name; };
  return std::any_of(specs.managed.begin(), specs.managed.end(), same) ||
         std::any_of(specs.enums.begin(), specs.enums.end(), same) ||
         std::any_of(specs.data.begin(), specs.data.end(), same);
}

void RequireNew(const std::string& name) {
  RequireName(name);
  if (Known(name) || Quelo::FindTypeByName(name) != nullptr) {
    throw Lindrel::AlreadyExistsException(Lindrel::Format("A type %1 exists already", name));
  }
}

template <typename Body>
PyObject* Declaring(Body&& body) {
  try {
    body();
    Py_RETURN_NONE;
  } catch (const PythonError&) {
    return nullptr;
  } catch (const Lindrel::AlreadyExistsException& failure) {
    PyErr_SetString(PyExc_ValueError, failure.GetMessage().c_str());
    return nullptr;
  } catch (const Lindrel::Exception& failure) {
    PyErr_SetString(PyExc_TypeError, failure.GetMessage().c_str());
    return nullptr;
  }
}

// _DeclareDataType(name, wireName, version, base, fault, fields)
PyObject* DeclareDataType(PyObject* /*module*/, PyObject* args) {
  const char* name = nullptr;
  const char* wireName = nullptr;
  const char* version = nullptr;
  const char* base = nullptr;
  int fault = 0;
  PyObject* fields = nullptr;
  if (!PyArg_ParseTuple(args, "sssziO", &name, &wireName, &version, &base, &fault, &fields)) {
    return nullptr;
  }
  return Declaring([&] {
    Quelo::DynamicDataTypeSpec spec{name,       wireName,         base != nullptr ? base : "",
                                    fault != 0, FieldsOf(fields), version};
    RequireNew(spec.name);
    Declared().data.push_back(std::move(spec));
  });
}

// _DeclareEnumType(name, wireName, version, values)
PyObject* DeclareEnumType(PyObject* /*module*/, PyObject* args) {
  const char* name = nullptr;
  const char* wireName = nullptr;
  const char* version = nullptr;
  PyObject* values = nullptr;
  if (!PyArg_ParseTuple(args, "sssO", &name, &wireName, &version, &values)) {
    return nullptr;
  }
  return Declaring([&] {
    Quelo::DynamicEnumTypeSpec spec{name, wireName, TextsOf(values), version};
    RequireNew(spec.name);
    Declared().enums.push_back(std::move(spec));
  });
}

// _DeclareManagedType(name, wireName, version, base, properties, methods)
PyObject* DeclareManagedType(PyObject* /*module*/, PyObject* args) {
  const char* name = nullptr;
  const char* wireName = nullptr;
  const char* version = nullptr;
  const char* base = nullptr;
  PyObject* properties = nullptr;
  PyObject* methods = nullptr;
  if (!PyArg_ParseTuple(args, "ssszOO", &name, &wireName, &version, &base, &properties, &methods)) {
    return nullptr;
  }
  return Declaring([&] {
    Quelo::DynamicManagedTypeSpec spec{name, wireName, base != nullptr ? base : "", FieldsOf(properties),
                                       {},   version};
    Owned sequence(Check(PySequence_Fast(methods, "methods are a list")));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
      spec.methods.push_back(MethodOf(PySequence_Fast_GET_ITEM(sequence.get(), i)));
    }
    RequireNew(spec.name);
    Declared().managed.push_back(std::move(spec));
  });
}

}  // namespace

namespace TypeManager {

PyMethodDef kFunctions[] = {
    {"_DeclareDataType", DeclareDataType, METH_VARARGS, "Declares a data or fault type of the Python side."},
    {"_DeclareEnumType", DeclareEnumType, METH_VARARGS, "Declares an enumeration of the Python side."},
    {"_DeclareManagedType", DeclareManagedType, METH_VARARGS, "Declares a managed type of the Python side."},
    {nullptr, nullptr, 0, nullptr},
};

Quelo::ManagedObject* GetObject() {
  // Callers hold it by counted reference; this one keeps it for the life of the process.
  static auto* manager = new Ref<TypeManagerObject>(new TypeManagerObject());
  return manager->Get();
}

}  // namespace TypeManager

Quelo::DynamicTypeSpecs ToDynamicTypeSpecs(const AllTypeInfo& info) {
  Quelo::DynamicTypeSpecs specs;
  auto* allInfo = const_cast<AllTypeInfo*>(&info);
  for (size_t i = 0; allInfo->managedTypeInfo != nullptr && i < allInfo->managedTypeInfo->GetSize(); ++i) {
    DynamicTypeManager::ManagedTypeInfo& managed = *allInfo->managedTypeInfo->Get(i);
    RequireName(managed.name);
    Quelo::DynamicManagedTypeSpec spec{managed.name,
                                       managed.wireName,
                                       managed.base.value_or(""),
                                       ReadFields(managed.property.Get(), managed.name),
                                       {},
                                       managed.version};
    for (size_t m = 0; managed.method != nullptr && m < managed.method->GetSize(); ++m) {
      DynamicTypeManager::MethodTypeInfo& method = *managed.method->Get(m);
      RequireName(method.name);
      Quelo::DynamicMethodSpec described{method.name,
                                         method.wireName,
                                         method.privId.value_or(""),
                                         ReadFields(method.paramTypeInfo.Get(), method.name),
                                         {},
                                         {},
                                         method.version.value_or("")};
      if (method.returnTypeInfo != nullptr) {
        described.result = Read(*method.returnTypeInfo);
      }
      if (method.fault != nullptr) {
        described.faults = method.fault->GetValues();
      }
      spec.methods.push_back(std::move(described));
    }
    specs.managed.push_back(std::move(spec));
  }
  for (size_t i = 0; allInfo->enumTypeInfo != nullptr && i < allInfo->enumTypeInfo->GetSize(); ++i) {
    DynamicTypeManager::EnumTypeInfo& enumeration = *allInfo->enumTypeInfo->Get(i);
    RequireName(enumeration.name);
    specs.enums.push_back(
        {enumeration.name, enumeration.wireName,
         enumeration.value != nullptr ? enumeration.value->GetValues() : std::vector<std::string>{},
         enumeration.version});
  }
  for (size_t i = 0; allInfo->dataTypeInfo != nullptr && i < allInfo->dataTypeInfo->GetSize(); ++i) {
    DynamicTypeManager::DataTypeInfo& data = *allInfo->dataTypeInfo->Get(i);
    RequireName(data.name);
    specs.data.push_back({data.name, data.wireName, data.base.value_or(""), data.fault,
                          ReadFields(data.property.Get(), data.name), data.version});
  }
  return specs;
}

}  // namespace Pybrel
