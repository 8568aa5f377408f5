#include "classes.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lindrel/exception.h"
#include "lindrel/format.h"

namespace Pybrel::Classes {
namespace {

struct Makers {
  PyObject* data;
  PyObject* enumeration;
  PyObject* managed;
  PyObject* array;
};

// The interpreter lock guards all of it. Classes and names are kept for the life of the process.
struct Registry {
  Bases bases{};
  Makers makers{};
  std::unordered_map<std::string, PyObject*> byName;
  std::unordered_map<const Quelo::Type*, PyObject*> byType;
  // A type that Python declared may be unloaded and made again under its name, so its entries are
  // looked up by name each time.
  struct Known {
    const Quelo::Type* type;
    std::string name;
    bool declared;
  };
  std::unordered_map<PyObject*, Known> typeOfClass;
  std::unordered_map<const Quelo::DataType*, std::vector<PyObject*>> fieldNames;
  std::unordered_set<std::string> declared;
};

Registry& GetRegistry() {
  static auto* registry = new Registry();  // never destroyed: the interpreter may outlive static destruction
  return *registry;
}

PyObject* Lookup(PyObject* dict, const char* name) {
  PyObject* value = PyDict_GetItemString(dict, name);
  if (value == nullptr) {
    PyErr_Format(PyExc_ImportError, "The bridge's module lacks %s", name);
    return nullptr;
  }
  Py_INCREF(value);
  return value;
}

// A new tuple of texts.
PyObject* TextTuple(const std::vector<const char*>& texts) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(texts.size()));
  if (tuple == nullptr) {
    return nullptr;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    PyObject* text = PyUnicode_FromString(texts[i]);
    if (text == nullptr) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), text);
  }
  return tuple;
}

// Calls a maker with (name, wire name, extra...) and steals the extra references.
PyObject* CallMaker(PyObject* maker, const Quelo::Type* type, PyObject* first, PyObject* second) {
  if (first == nullptr || (second == nullptr && maker != GetRegistry().makers.enumeration)) {
    Py_XDECREF(first);
    Py_XDECREF(second);
    return nullptr;
  }
  PyObject* made =
      second != nullptr
          ? PyObject_CallFunction(maker, "ssOO", type->GetName(), type->GetWireName(), first, second)
          : PyObject_CallFunction(maker, "ssO", type->GetName(), type->GetWireName(), first);
  Py_DECREF(first);
  Py_XDECREF(second);
  return made;
}

PyObject* MakeDataClass(const Quelo::DataType* type) {
  const Registry& registry = GetRegistry();
  const Quelo::DataType* base = type->GetBase();
  PyObject* baseClass = nullptr;
  if (base == nullptr) {
    baseClass = type->IsFault() ? registry.bases.methodFault : registry.bases.dataObject;
  } else {
    baseClass = ClassOf(base);
  }
  if (baseClass == nullptr) {
    return nullptr;
  }
  std::vector<const char*> names;
  for (const Quelo::Field& field : type->GetAllFields()) {
    names.push_back(field.info->name);
  }
  Py_INCREF(baseClass);
  return CallMaker(registry.makers.data, type, baseClass, TextTuple(names));
}

PyObject* MakeEnumClass(const Quelo::EnumType* type) {
  std::vector<const char*> values;
  for (int32_t value = 0; value < type->GetCount(); ++value) {
    values.push_back(type->ToText(value));
  }
  return CallMaker(GetRegistry().makers.enumeration, type, TextTuple(values), nullptr);
}

PyObject* MakeManagedClass(const Quelo::ManagedType* type) {
  const Registry& registry = GetRegistry();
  const Quelo::TypeInfo* baseInfo = type->GetManagedInfo().base;
  const Quelo::Type* base = baseInfo != nullptr ? Quelo::ResolveType(baseInfo) : nullptr;
  PyObject* baseClass = base != nullptr && base->GetKind() == Quelo::kKindManaged && base != type &&
                                baseInfo->name != nullptr &&
                                std::string_view(baseInfo->name) != "ixdal.ManagedObject"
                            ? ClassOf(base)
                            : registry.bases.managedObject;
  if (baseClass == nullptr) {
    return nullptr;
  }
  std::vector<const char*> methods;
  for (const auto& method : type->GetMethods()) {
    methods.push_back(method->GetName());
  }
  Py_INCREF(baseClass);
  return CallMaker(registry.makers.managed, type, baseClass, TextTuple(methods));
}

PyObject* MakeArrayClass(const Quelo::ArrayType* type) {
  const Quelo::Type* element = type->GetElementType();
  if (!Quelo::IsScalarKind(element->GetKind()) || element->GetKind() == Quelo::kKindEnum) {
    PyObject* elementClass = ClassOf(element);
    return elementClass != nullptr ? PyObject_GetAttrString(elementClass, "Array") : nullptr;
  }
  return PyObject_CallFunction(GetRegistry().makers.array, "sO", type->GetName(), Py_None);
}

PyObject* MakeClass(const Quelo::Type* type) {
  const std::string_view name = type->GetName();
  const Registry& registry = GetRegistry();
  if (name == "ixdal.DynamicData") {
    return Py_NewRef(registry.bases.dataObject);
  }
  if (name == "ixdal.MethodFault") {
    return Py_NewRef(registry.bases.methodFault);
  }
  if (name == "ixdal.ManagedObject") {
    return Py_NewRef(registry.bases.managedObject);
  }
  switch (type->GetKind()) {
    case Quelo::kKindData:
    case Quelo::kKindFault:
      return MakeDataClass(static_cast<const Quelo::DataType*>(type));
    case Quelo::kKindEnum:
      return MakeEnumClass(static_cast<const Quelo::EnumType*>(type));
    case Quelo::kKindManaged:
      return MakeManagedClass(static_cast<const Quelo::ManagedType*>(type));
    case Quelo::kKindArray:
      return MakeArrayClass(static_cast<const Quelo::ArrayType*>(type));
    default:
      PyErr_Format(PyExc_TypeError, "The API type %s has no class", type->GetName());
      return nullptr;
  }
}

}  // namespace

bool Init(PyObject* moduleDict) {
  Registry& registry = GetRegistry();
  Bases& bases = registry.bases;
  Makers& makers = registry.makers;
  bases.dataObject = Lookup(moduleDict, "DataObject");
  bases.methodFault = Lookup(moduleDict, "MethodFault");
  bases.managedObject = Lookup(moduleDict, "ManagedObject");
  bases.enumValue = Lookup(moduleDict, "Enum");
  bases.array = Lookup(moduleDict, "Array");
  bases.longValue = Lookup(moduleDict, "Long");
  bases.makeReference = Lookup(moduleDict, "_MakeReference");
  makers.data = Lookup(moduleDict, "_MakeDataClass");
  makers.enumeration = Lookup(moduleDict, "_MakeEnumClass");
  makers.managed = Lookup(moduleDict, "_MakeManagedClass");
  makers.array = Lookup(moduleDict, "_ArrayClass");
  return !PyErr_Occurred();
}

const Bases& GetBases() { return GetRegistry().bases; }

PyObject* ClassOf(const Quelo::Type* type) {
  Registry& registry = GetRegistry();
  if (const auto found = registry.byType.find(type); found != registry.byType.end()) {
    return found->second;
  }
  // A class that Python declared for a type of the same name wins over one made from the record.
  PyObject* cls = nullptr;
  if (const auto declared = registry.byName.find(type->GetName()); declared != registry.byName.end()) {
    cls = declared->second;
  } else {
    cls = MakeClass(type);
    if (cls == nullptr) {
      return nullptr;
    }
    registry.byName.emplace(type->GetName(), cls);
  }
  registry.byType.emplace(type, cls);
  return cls;
}

PyObject* ClassByName(std::string_view name) {
  Registry& registry = GetRegistry();
  if (const auto found = registry.byName.find(std::string(name)); found != registry.byName.end()) {
    return found->second;
  }
  const bool isArray = name.ends_with("[]");
  const std::string_view elementName = isArray ? name.substr(0, name.size() - 2) : name;
  if (isArray) {
    // Arrays of a type that Python declared belong to its class.
    if (const auto declared = registry.byName.find(std::string(elementName));
        declared != registry.byName.end()) {
      PyObject* arrayClass = PyObject_GetAttrString(declared->second, "Array");
      if (arrayClass == nullptr) {
        return nullptr;
      }
      registry.byName.emplace(std::string(name), arrayClass);
      return arrayClass;
    }
  }
  const Quelo::Type* type = Quelo::FindTypeByName(elementName);
  if (type == nullptr) {
    return nullptr;
  }
  if (isArray) {
    type = type->GetArrayType();
  } else if (Quelo::IsScalarKind(type->GetKind()) && type->GetKind() != Quelo::kKindEnum) {
    return nullptr;
  }
  return ClassOf(type);
}

void DeclareClass(std::string_view name, PyObject* cls) {
  Registry& registry = GetRegistry();
  registry.declared.emplace(name);
  Py_INCREF(cls);
  auto [slot, added] = registry.byName.emplace(std::string(name), cls);
  if (!added) {
    Py_DECREF(slot->second);
    slot->second = cls;
  }
}

namespace {

// The runtime's type of a name, arrays ("kiv.Foo[]") included; null when it has none.
const Quelo::Type* FindType(std::string_view name) {
  if (name.ends_with("[]")) {
    const Quelo::Type* element = FindType(name.substr(0, name.size() - 2));
    return element != nullptr ? element->GetArrayType() : nullptr;
  }
  return Quelo::FindTypeByName(name);
}

}  // namespace

const Quelo::Type* TypeOfObject(PyObject* object) {
  Registry& registry = GetRegistry();
  PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(object));
  if (const auto found = registry.typeOfClass.find(cls); found != registry.typeOfClass.end()) {
    Registry::Known& known = found->second;
    if (!known.declared) {
      return known.type;
    }
    known.type = FindType(known.name);
    if (known.type == nullptr) {
      throw Lindrel::InvalidArgumentException(
          Lindrel::Format("The runtime has not loaded the type %1", known.name));
    }
    return known.type;
  }
  PyObject* name = PyObject_GetAttrString(cls, "_typeName");
  if (name == nullptr || !PyUnicode_Check(name)) {
    PyErr_Clear();
    Py_XDECREF(name);
    return nullptr;
  }
  const char* text = PyUnicode_AsUTF8(name);
  std::string typeName = text != nullptr ? text : "";
  Py_DECREF(name);
  PyErr_Clear();
  const Quelo::Type* type = FindType(typeName);
  if (type == nullptr) {
    throw Lindrel::InvalidArgumentException(
        Lindrel::Format("The runtime has not loaded the type %1", typeName));
  }
  // Subclasses of a type's class (Python managed objects) are remembered too; the class is kept alive.
  Py_INCREF(cls);
  const std::string_view element = std::string_view(typeName).substr(0, typeName.find("[]"));
  const bool declared = registry.declared.contains(std::string(element));
  registry.typeOfClass.emplace(cls, Registry::Known{type, std::move(typeName), declared});
  return type;
}

const std::vector<PyObject*>& FieldNames(const Quelo::DataType* type) {
  Registry& registry = GetRegistry();
  auto [slot, added] = registry.fieldNames.try_emplace(type);
  if (added) {
    for (const Quelo::Field& field : type->GetAllFields()) {
      slot->second.push_back(PyUnicode_InternFromString(field.info->name));
    }
  }
  return slot->second;
}

}  // namespace Pybrel::Classes
