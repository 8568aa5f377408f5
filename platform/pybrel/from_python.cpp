// Python values to API values, over the type records.

#include <Python.h>

#include <algorithm>
#include <string>
#include <vector>

#include "classes.h"
#include "from_python.h"
#include "lindrel/exception.h"
#include "lindrel/format.h"
#include "pybrel/convert.h"
#include "pybrel/gil.h"
#include "python_error.h"
#include "quelo/dynamic_data.h"
#include "quelo/mo_ref.h"
#include "scalars.h"

namespace Pybrel {
namespace {

using Lindrel::Ref;
using Quelo::Any;
using Quelo::Type;

// A check on the C type, subclasses included; it runs no Python code and cannot leave an error
// pending. `cls` has to be a type object, because of the cast.
bool IsInstance(PyObject* object, PyObject* cls) {
  return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(cls)) != 0;
}

// One step of the path to the part being converted: a list index or a field name.
struct Step {
  size_t index;
  const char* field;  // null for an index
};

// Converts one value and is used for that one only. With an expected type the work goes to
// ConvertAs, without one to ConvertAny, which picks the type from the object's Python class; the
// two call each other down through lists and objects. Along the way `containers_` holds the lists
// and objects being converted, and `steps_` the path to the current part, which stays in place
// after a failure so that Run can put it in the message. The caller holds the interpreter lock.
class FromPython {
 public:
  // How a required scalar that Python left None is taken.
  enum class Unset { kRefuse, kDefault };

  explicit FromPython(Unset unset = Unset::kRefuse) : unset_(unset) {}

  // Null for None.
  Ref<Any> Convert(PyObject* object, const Type* expected) {
    if (object == Py_None) {
      return nullptr;
    }
    if (expected != nullptr && expected->GetKind() != Quelo::kKindAny) {
      return ConvertAs(object, expected);
    }
    return ConvertAny(object);
  }

  // "[2].disks[0].name", for messages.
  std::string Where() const {
    std::string where;
    for (const Step& step : steps_) {
      where +=
          step.field != nullptr ? Lindrel::Format(".%1", step.field) : Lindrel::Format("[%1]", step.index);
    }
    // A path that begins with a field loses its leading dot: ".disks[0]" becomes "disks[0]". No
    // step at all means that the failure is at the top value.
    return where.empty() ? "the value" : where.substr(where[0] == '.' ? 1 : 0);
  }

 private:
  Ref<Any> ConvertAs(PyObject* object, const Type* expected) {
    const uint64_t kind = expected->GetKind();
    if (kind == Quelo::kKindArray) {
      return ConvertList(object, static_cast<const Quelo::ArrayType*>(expected)->GetElementType());
    }
    if (Quelo::IsScalarKind(kind)) {
      Quelo::ScalarValue value;
      Scalars::FromPython(object, kind, value.Address(kind), expected);
      return Quelo::Values::Box(expected->GetKind(), value, expected);
    }
    // A reference carries its managed type by name only, so the object's own class is checked.
    if (kind == Quelo::kKindManaged && IsInstance(object, Classes::GetBases().managedObject) &&
        !TypeOf(object)->IsA(expected)) {
      throw Lindrel::InvalidArgumentException(
          Lindrel::Format("expected a %1, got a %2", expected->GetName(), TypeOf(object)->GetName()));
    }
    Ref<Any> converted = ConvertAny(object);
    if (!converted->_GetType()->IsA(expected)) {
      throw Lindrel::InvalidArgumentException(
          Lindrel::Format("expected a %1, got a %2", expected->GetName(), converted->_GetType()->GetName()));
    }
    return converted;
  }

  Ref<Any> ConvertAny(PyObject* object) {
    const Classes::Bases& bases = Classes::GetBases();
    // The order of the tests matters, since Python classes overlap: a bool is also an int, so True
    // would otherwise become the number 1. In the same way Long is tested before int, the
    // enumeration before str, and the array class before the plain list.
    if (PyBool_Check(object)) {
      return Quelo::BoolFactory::Get(object == Py_True);
    }
    if (IsInstance(object, bases.longValue)) {
      return ConvertAs(object, Quelo::ResolveType(&Quelo::gLongTypeInfo));
    }
    if (PyLong_Check(object)) {
      int overflow = 0;
      const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
      // On overflow `value` is -1, which lies within the 32-bit range, so the flag has to be
      // tested as well. For example, 2147483647 is taken as an int and 2147483648 as a long.
      const bool wide = overflow != 0 || value < INT32_MIN || value > INT32_MAX;
      return ConvertAs(object, Quelo::ResolveType(wide ? &Quelo::gLongTypeInfo : &Quelo::gIntTypeInfo));
    }
    if (PyFloat_Check(object)) {
      return ConvertAs(object, Quelo::ResolveType(&Quelo::gFloatTypeInfo));
    }
    if (IsInstance(object, bases.enumValue)) {
      return ConvertAs(object, TypeOf(object));
    }
    if (PyUnicode_Check(object)) {
      return ConvertAs(object, Quelo::ResolveType(&Quelo::gStringTypeInfo));
    }
    if (PyBytes_Check(object)) {
      return ConvertAs(object, Quelo::ResolveType(&Quelo::gBinaryTypeInfo));
    }
    if (IsInstance(object, bases.dataObject)) {
      return ConvertObject(object, static_cast<const Quelo::DataType*>(TypeOf(object)));
    }
    if (IsInstance(object, bases.managedObject)) {
      return ConvertReference(object);
    }
    if (IsInstance(object, bases.array)) {
      return ConvertList(object, static_cast<const Quelo::ArrayType*>(TypeOf(object))->GetElementType());
    }
    if (PyList_Check(object) || PyTuple_Check(object)) {
      return ConvertPlainList(object);
    }
    // datetime last: its check needs the datetime interface, which the scalars hold.
    Quelo::ScalarValue value;
    try {
      Scalars::FromPython(object, Quelo::kKindDateTime, &value.time, nullptr);
    } catch (const Lindrel::InvalidArgumentException&) {
      throw Lindrel::InvalidArgumentException(Lindrel::Format("a %1 has no API form", ClassName(object)));
    }
    return new Quelo::Primitive<Lindrel::System::DateTime>(value.time);
  }

  static const Type* TypeOf(PyObject* object) {
    const Type* type = Classes::TypeOfObject(object);
    if (type == nullptr) {
      throw Lindrel::InvalidArgumentException(Lindrel::Format("a %1 names no API type", ClassName(object)));
    }
    return type;
  }

  // Lists and objects are where cycles and depth arise.
  class Nested {
   public:
    Nested(FromPython& owner, PyObject* object) : owner_(owner) {
      // Objects are compared by identity, and only with those still open: the same object twice
      // side by side is accepted, while one inside itself is refused. Both checks come before the
      // push, because the destructor does not run, and so pops nothing, when the constructor
      // throws.
      if (std::find(owner.containers_.begin(), owner.containers_.end(), object) != owner.containers_.end()) {
        throw Lindrel::InvalidArgumentException("the value holds itself (a cycle)");
      }
      // With 64 containers open, the next one is refused; scalars do not count.
      if (owner.containers_.size() >= kMaxDepth) {
        throw Lindrel::InvalidArgumentException("the value is nested deeper than 64");
      }
      owner.containers_.push_back(object);
    }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
    ~Nested() { owner_.containers_.pop_back(); }

   private:
    FromPython& owner_;
  };

  // Unlike Nested, it has no destructor that pops: Done has to be called whenever the conversion
  // goes on, or later messages would name a stale step.
  class StepScope {
   public:
    StepScope(FromPython& owner, Step step) : owner_(owner) { owner.steps_.push_back(step); }
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;
    // A failure leaves the path in place for the message.
    void Done() { owner_.steps_.pop_back(); }

   private:
    FromPython& owner_;
  };

  static PyObject* const* Items(PyObject* list, Py_ssize_t& count) {
    if (PyList_Check(list)) {
      count = PyList_GET_SIZE(list);
      return &PyList_GET_ITEM(list, 0);
    }
    if (PyTuple_Check(list)) {
      count = PyTuple_GET_SIZE(list);
      return &PyTuple_GET_ITEM(list, 0);
    }
    throw Lindrel::InvalidArgumentException(Lindrel::Format("expected a list, got %1", ClassName(list)));
  }

  Ref<Any> ConvertList(PyObject* list, const Type* element) {
    Nested nested(*this, list);
    if (IsInstance(list, Classes::GetBases().array)) {
      const Type* own = TypeOf(list);
      // A list with an array class is judged by that class as a whole, so an empty one of the
      // wrong type is refused too. A plain list or tuple is judged by its elements alone.
      if (!own->IsA(element->GetArrayType())) {
        throw Lindrel::InvalidArgumentException(
            Lindrel::Format("expected a %1[], got a %2", element->GetName(), own->GetName()));
      }
    }
    Py_ssize_t count = 0;
    PyObject* const* items = Items(list, count);
    Ref<Any> array = Quelo::CreateArrayOf(element);
    auto* values = dynamic_cast<Quelo::ValueArrayBase*>(array.Get());
    auto* objects = dynamic_cast<Quelo::DataArrayBase*>(array.Get());
    const uint64_t kind = element->GetKind();
    for (Py_ssize_t i = 0; i < count; ++i) {
      StepScope step(*this, {static_cast<size_t>(i), nullptr});
      // For [1, None] the step is already pushed, so the message reads "[1]: a list holds None,
      // which no array can".
      if (items[i] == Py_None) {
        throw Lindrel::InvalidArgumentException("a list holds None, which no array can");
      }
      if (values != nullptr) {
        Quelo::ScalarValue value;
        Scalars::FromPython(items[i], kind, value.Address(kind), element);
        values->AppendElement(value.Address(kind));
      } else {
        Ref<Any> item = ConvertAs(items[i], element);
        objects->AppendAny(item.Get());
      }
      step.Done();
    }
    return array;
  }

  // A list without a class of its own: an array of the nearest type that all its elements share.
  Ref<Any> ConvertPlainList(PyObject* list) {
    Py_ssize_t count = 0;
    Items(list, count);
    if (count == 0) {
      return nullptr;
    }
    const Type* element = nullptr;
    {
      // This scope has to end before ConvertList, which opens the same list again and would take
      // it for a cycle.
      Nested nested(*this, list);
      PyObject* const* items = Items(list, count);
      for (Py_ssize_t i = 0; i < count; ++i) {
        StepScope step(*this, {static_cast<size_t>(i), nullptr});
        // For [1, 2147483648, 3] the type goes from int to long and stays long, and ConvertList
        // then reads all three as long.
        element = Join(element, ElementTypeOf(items[i]));
        step.Done();
      }
    }
    return ConvertList(list, element);
  }

  const Type* ElementTypeOf(PyObject* item) {
    const Classes::Bases& bases = Classes::GetBases();
    if (item == Py_None) {
      throw Lindrel::InvalidArgumentException("a list holds None, which no array can");
    }
    if (IsInstance(item, bases.dataObject) || IsInstance(item, bases.enumValue) ||
        IsInstance(item, bases.managedObject) || IsInstance(item, bases.array)) {
      // These answer by their class and are not converted here. A scalar, in contrast, is
      // converted twice: at the end of this method for its type, and again in ConvertList for its
      // value.
      return TypeOf(item);
    }
    if (PyList_Check(item) || PyTuple_Check(item)) {
      throw Lindrel::InvalidArgumentException("a list holds a plain list; give the inner lists a class");
    }
    // A scalar: its type is the one its boxed form has.
    return ConvertAny(item)->_GetType();
  }

  static const Type* Join(const Type* a, const Type* b) {
    if (a == nullptr || b->IsA(a)) {
      return a == nullptr ? b : a;
    }
    if (a->IsA(b)) {
      return b;
    }
    const auto intType = Quelo::ResolveType(&Quelo::gIntTypeInfo);
    const auto longType = Quelo::ResolveType(&Quelo::gLongTypeInfo);
    if ((a == intType && b == longType) || (a == longType && b == intType)) {
      return longType;
    }
    // Data objects meet at their nearest common base.
    if (const auto* data = dynamic_cast<const Quelo::DataType*>(a); data != nullptr) {
      // Starts at the base of `a`, since `a` itself was ruled out above, and climbs one base at a
      // time, so the first match is the nearest. Only the chain of `a` is walked, because IsA
      // covers that of `b`.
      for (const Quelo::DataType* base = data->GetBase(); base != nullptr; base = base->GetBase()) {
        if (b->IsA(base)) {
          return base;
        }
      }
    }
    if (a->GetKind() == Quelo::kKindManaged && b->GetKind() == Quelo::kKindManaged) {
      return Quelo::ResolveType(&Quelo::gIxdalManagedObjectTypeInfo);
    }
    throw Lindrel::InvalidArgumentException(
        Lindrel::Format("a list mixes a %1 with a %2", a->GetName(), b->GetName()));
  }

  Ref<Any> ConvertObject(PyObject* object, const Quelo::DataType* type) {
    Nested nested(*this, object);
    Ref<Quelo::DynamicData> result = type->Create();
    // Fields are read from the instance's own dictionary, so a class attribute of the same name is
    // not seen.
    Owned dict(Check(PyObject_GenericGetDict(object, nullptr)));
    // Names and fields run in parallel, names[i] being the name of fields[i], so both must come
    // from the same type.
    const std::vector<PyObject*>& names = Classes::FieldNames(type);
    const std::vector<Quelo::Field>& fields = type->GetAllFields();
    for (size_t i = 0; i < fields.size(); ++i) {
      PyObject* value = PyDict_GetItemWithError(dict.get(), names[i]);
      if (value == nullptr) {
        Check(PyErr_Occurred() != nullptr ? nullptr : Py_None);
        continue;
      }
      const Quelo::Field& field = fields[i];
      if (value == Py_None) {
        RequireOptional(field);
        continue;
      }
      StepScope step(*this, {0, field.info->name});
      SetField(*result, field, value);
      step.Done();
    }
    return result;
  }

  // A required scalar that Python leaves unset is a mistake that the wire would hide as "" or 0.
  // Objects and lists may be unset.
  void RequireOptional(const Quelo::Field& field) {
    if (unset_ == Unset::kRefuse && Quelo::IsRequiredScalar(*field.info->type, field.info->flags)) {
      // The step is pushed only to name the field in the message, and there is no Done because the
      // throw follows at once.
      StepScope step(*this, {0, field.info->name});
      throw Lindrel::InvalidArgumentException(
          Lindrel::Format("a required %1 is unset", Quelo::ResolveType(field.info->type)->GetName()));
    }
  }

  void SetField(Quelo::DynamicData& object, const Quelo::Field& field, PyObject* value) {
    // The setter is that of the type the field belongs to, which may be a base of the object's
    // type, and it takes the field's own index, not its place in the full list.
    const Quelo::DataTypeInfo& owner = field.owner->GetDataInfo();
    const Type* type = Quelo::ResolveType(field.info->type);
    // The record holds the element's type and marks an array by a flag, so a string field with the
    // flag is converted as string[].
    if ((field.info->flags & Quelo::kFlagArray) != 0) {
      type = type->GetArrayType();
    }
    // What the address given to `set` points to depends on the field: a Ref<Any> for an
    // object-valued one, the bare scalar for the rest. The two must not be mixed up.
    if (Quelo::IsObjectValued(*field.info->type, field.info->flags)) {
      Ref<Any> converted = Convert(value, type);
      owner.set(&object, field.index, &converted);
      return;
    }
    Quelo::ScalarValue scalar;
    const uint64_t kind = type->GetKind();
    Scalars::FromPython(value, kind, scalar.Address(kind), type);
    owner.set(&object, field.index, scalar.Address(kind));
  }

  static Ref<Any> ConvertReference(PyObject* object) {
    const Type* type = TypeOf(object);
    Owned id(PyObject_GetAttrString(object, "_moId"));
    if (id == nullptr || !PyUnicode_Check(id.get())) {
      // A missing attribute leaves an AttributeError pending, which must not outlive the C++
      // exception that takes its place.
      PyErr_Clear();
      throw Lindrel::InvalidArgumentException("a managed object without a text _moId");
    }
    Quelo::ScalarValue text;
    Scalars::FromPython(id.get(), Quelo::kKindString, &text.text, nullptr);
    return new Quelo::MoRef(type->GetWireName(), std::move(text.text));
  }

  const Unset unset_;
  std::vector<PyObject*> containers_;
  std::vector<Step> steps_;
};

Ref<Any> Run(PyObject* object, const Type* expected, FromPython::Unset unset = FromPython::Unset::kRefuse) {
  GilLock gil;
  // The converter lives outside the try block so that its path is still there when a handler calls
  // Where.
  FromPython converter(unset);
  try {
    return converter.Convert(object, expected);
  } catch (const PythonError&) {
    // The Python error is dropped with its text, and the caller gets a C++ exception that names
    // only the path. Clearing needs the interpreter lock, which is still held here.
    PyErr_Clear();
    throw Lindrel::InvalidArgumentException(Lindrel::Format("%1 cannot be read", converter.Where()));
  } catch (const Lindrel::InvalidArgumentException& refusal) {
    throw Lindrel::InvalidArgumentException(
        Lindrel::Format("%1: %2", converter.Where(), refusal.GetMessage()));
  } catch (const Lindrel::TypeMismatchException& refusal) {
    throw Lindrel::InvalidArgumentException(
        Lindrel::Format("%1: %2", converter.Where(), refusal.GetMessage()));
  }
}

// `T` and `info` have to match, since the cast at the end is unchecked: the box must be a
// Primitive of the value type of `T`.
template <typename T>
T Scalar(PyObject* object, uint64_t kind, const Quelo::TypeInfo& info) {
  Ref<Any> value = Run(object, Quelo::ResolveType(&info));
  if constexpr (std::is_same_v<T, std::string>) {
    if (value == nullptr) {
      throw Lindrel::InvalidArgumentException("the value: expected a str, got NoneType");
    }
  }
  (void)kind;
  if (value == nullptr) {
    return T{};
  }
  using V = std::conditional_t<std::is_same_v<T, std::string>, std::string, typename T::value_type>;
  using Boxed = std::conditional_t<std::is_same_v<V, int>, int32_t, V>;
  return static_cast<V>(static_cast<Quelo::Primitive<Boxed>*>(value.Get())->GetValue());
}

}  // namespace

Ref<Quelo::MethodFault> RaisedFaultOf(PyObject* fault) {
  return Lindrel::NarrowToType<Quelo::MethodFault>(
      Run(fault, Quelo::ResolveType(&Quelo::gIxdalMethodFaultTypeInfo), FromPython::Unset::kDefault));
}

}  // namespace Pybrel

Lindrel::Ref<Quelo::Any> PyObject_AsQueloAny(PyObject* object) { return Pybrel::Run(object, nullptr); }

Lindrel::Ref<Quelo::Any> PyObject_AsQueloAny(PyObject* object, const Quelo::Type* expected) {
  return Pybrel::Run(object, expected);
}

template <>
std::string PyObject_AsQueloPrimitive<std::string>(PyObject* object) {
  return Pybrel::Scalar<std::string>(object, Quelo::kKindString, Quelo::gStringTypeInfo);
}

template <>
Lindrel::Optional<int> PyObject_AsQueloPrimitive<Lindrel::Optional<int>>(PyObject* object) {
  return Pybrel::Scalar<Lindrel::Optional<int>>(object, Quelo::kKindInt, Quelo::gIntTypeInfo);
}

template <>
Lindrel::Optional<bool> PyObject_AsQueloPrimitive<Lindrel::Optional<bool>>(PyObject* object) {
  return Pybrel::Scalar<Lindrel::Optional<bool>>(object, Quelo::kKindBoolean, Quelo::gBoolTypeInfo);
}

// Giving the long type matters for small numbers: 5 is boxed as a long here, while a conversion
// without an expected type would make it an int.
template <>
Lindrel::Optional<int64_t> PyObject_AsQueloPrimitive<Lindrel::Optional<int64_t>>(PyObject* object) {
  return Pybrel::Scalar<Lindrel::Optional<int64_t>>(object, Quelo::kKindLong, Quelo::gLongTypeInfo);
}
