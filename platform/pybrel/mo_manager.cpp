#include "pybrel/mo_manager.h"

#include <Python.h>

#include <cctype>
#include <mutex>
#include <unordered_map>

#include "classes.h"
#include "lindrel/exception.h"
#include "lindrel/format.h"
#include "module.h"
#include "pybrel/convert.h"
#include "pybrel/fault.h"
#include "pybrel/formatters.h"
#include "pybrel/gil.h"
#include "pybrel/type_manager.h"
#include "python_error.h"
#include "quelo/dynamic_types.h"
#include "quelo/invoke.h"
#include "quelo/runtime_fault.h"
#include "type_manager.h"

namespace Pybrel {
namespace {

using Lindrel::Ref;

// The identity that references to the Python objects carry.
constexpr std::string_view kServerIdentity = "python";

// The Python objects that calls reach, by identifier. Guarded by the interpreter lock; each holds a
// reference to its object.
std::unordered_map<std::string, PyObject*>& Served() {
  static auto* served = new std::unordered_map<std::string, PyObject*>();
  return *served;
}

// The object of that identifier: the one registered with the Python manager, else one made into a
// managed object; null when there is none. With the interpreter lock.
Owned FindServed(const std::string& id) {
  if (PyObject* module = GetModule(); module != nullptr) {
    Owned found(PyObject_CallMethod(module, "_LookupRegistered", "s#", id.data(),
                                    static_cast<Py_ssize_t>(id.size())));
    if (found == nullptr) {
      PyErr_Clear();
    } else if (found.get() != Py_None) {
      return found;
    }
  }
  const auto served = Served().find(id);
  return Owned(served != Served().end() ? Py_NewRef(served->second) : nullptr);
}

// "queryMobStatus" is served by the Python method "QueryMobStatus".
std::string PythonName(const char* name) {
  std::string text = name;
  if (!text.empty()) {
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// Faults are counted: the exception holds a reference, so the fault lives on the heap.
[[noreturn]] void ThrowRuntimeFault(const std::string& message) {
  Lindrel::MakeRef<Quelo::RuntimeFault>(message)->Throw();
}

// Throws the method fault of the pending Python error.
[[noreturn]] void ThrowPendingError() {
  Ref<Quelo::MethodFault> fault;
  if (!Pybrel_GetFault(fault)) {
    ThrowRuntimeFault("A Python call failed without an error");
  }
  fault->Throw();
}

const Quelo::Type* ResultType(const Quelo::ManagedMethod& method) {
  if (method.ReturnsTask()) {
    return Quelo::ResolveType(&Quelo::gIxdalManagedObjectTypeInfo);
  }
  const Quelo::TypeInfo* info = method.GetResultType();
  if (info == nullptr) {
    return nullptr;
  }
  const Quelo::Type* type = Quelo::ResolveType(info);
  return (method.GetResultFlags() & Quelo::kFlagArray) != 0 ? type->GetArrayType() : type;
}

// Calls the Python object's method for `method`, with the interpreter lock held.
Ref<Quelo::Any> CallPython(PyObject* object, const Quelo::ManagedMethod& method,
                           const Quelo::ArgVector& arguments) {
  if (method.IsProperty()) {
    Owned value(PyObject_GetAttrString(object, method.GetName()));
    if (value == nullptr) {
      ThrowPendingError();
    }
    return PyObject_AsQueloAny(value.get(), ResultType(method));
  }
  const std::string name = PythonName(method.GetName());
  Owned callable(PyObject_GetAttrString(object, name.c_str()));
  if (callable == nullptr) {
    PyErr_Clear();
    callable.reset(PyObject_GetAttrString(object, method.GetName()));
  }
  if (callable == nullptr) {
    PyErr_Clear();
    ThrowRuntimeFault(Lindrel::Format("%1 does not implement %2", ClassName(object), name));
  }
  Owned args(PyTuple_New(static_cast<Py_ssize_t>(arguments.size())));
  if (args == nullptr) {
    ThrowPendingError();
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    PyObject* argument = PyObject_FromQueloAny(arguments[i]);
    if (argument == nullptr) {
      ThrowPendingError();
    }
    PyTuple_SET_ITEM(args.get(), static_cast<Py_ssize_t>(i), argument);
  }
  Owned returned(PyObject_CallObject(callable.get(), args.get()));
  if (returned == nullptr) {
    ThrowPendingError();
  }
  const Quelo::Type* expected = ResultType(method);
  return expected != nullptr ? PyObject_AsQueloAny(returned.get(), expected) : nullptr;
}

// Delivers calls to the Python objects, and to the native type manager.
class PyStubAdapter final : public Quelo::StubAdapter, public Lindrel::ObjectImpl {
 public:
  void Invoke(const Quelo::MoRef* target, const Quelo::ManagedMethod* method,
              const Quelo::ArgVector& arguments, Quelo::RequestContext* /*context*/,
              Ref<Quelo::Any>& result) override {
    if (target->GetValue() == kTypeManagerId) {
      method->GetOwner()->GetManagedInfo().invoke(TypeManager::GetObject(), method->GetIndex(), arguments,
                                                  result);
      return;
    }
    GilLock gil;
    // Held, as the object may be unregistered while it runs.
    Owned held = FindServed(target->GetValue());
    if (held == nullptr) {
      throw Lindrel::NotFoundException(Lindrel::Format("No Python managed object %1", target->GetValue()));
    }
    try {
      result = CallPython(held.get(), *method, arguments);
    } catch (const Lindrel::InvalidArgumentException& refusal) {
      // A result that has no API form is the serving code's error.
      ThrowRuntimeFault(
          Lindrel::Format("%1 returned %2", PythonName(method->GetName()), refusal.GetMessage()));
    }
    // A compiled type's stub would pass on a missing task or object; the caller could follow nothing.
    Quelo::Call::CheckResult(*method, result);
  }
};

// Stubs hold the adapter by counted reference; this one keeps it for the life of the process.
PyStubAdapter& Adapter() {
  static auto* adapter = new Ref<PyStubAdapter>(new PyStubAdapter());
  return **adapter;
}

// A Python object of a type that has no compiled stub (a dynamic type): the type's dispatcher hands it
// each call, which it passes to the adapter.
class PyDynamicObject final : public Quelo::DynamicManagedObject, public Lindrel::ObjectImpl {
 public:
  PyDynamicObject(Quelo::ManagedType* type, Quelo::MoRef* reference) : type_(type), reference_(reference) {}

  Quelo::ManagedType* _GetType() const override { return type_; }
  Quelo::MoRef* _GetRef() const override { return reference_.Get(); }
  void _InvokeDynamic(const Quelo::ManagedMethod* method, const Quelo::ArgVector& arguments,
                      Ref<Quelo::Any>& result) override {
    Adapter().Invoke(reference_, method, arguments, nullptr, result);
  }

 private:
  Quelo::ManagedType* const type_;
  const Ref<Quelo::MoRef> reference_;
};

// Managed objects by identifier, so one Python object has one managed object. A leaf lock: it is never
// held while touching Python.
struct Wrappers {
  std::mutex mutex;
  std::unordered_map<std::string, Ref<Quelo::ManagedObject>> byId;
};

Wrappers& GetWrappers() {
  static auto* wrappers = new Wrappers();
  return *wrappers;
}

// A compiled-in type's stub over the adapter is an object of its interface, which the type's dispatcher
// calls; a type without one gets the dynamic form.
Ref<Quelo::ManagedObject> Wrap(Quelo::ManagedType* type, const std::string& id) {
  Ref<Quelo::MoRef> reference = new Quelo::MoRef(type->GetWireName(), id);
  if (const auto create = type->GetManagedInfo().createStub; create != nullptr) {
    return create(reference, &Adapter(), nullptr);
  }
  return new PyDynamicObject(type, reference);
}

struct Identity {
  std::string id;
  Quelo::ManagedType* type;
};

// With the interpreter lock: the identifier and type of a Python managed object. With `serve`, the
// adapter serves the object under its identifier from now on, registered with the Python manager or not.
Identity Identify(PyObject* object, bool serve) {
  if (!PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(Classes::GetBases().managedObject))) {
    throw Lindrel::InvalidArgumentException(Lindrel::Format("A %1 is no managed object", ClassName(object)));
  }
  auto* type = dynamic_cast<Quelo::ManagedType*>(const_cast<Quelo::Type*>(Classes::TypeOfObject(object)));
  Owned id(PyObject_GetAttrString(object, "_moId"));
  if (type == nullptr || id == nullptr || !PyUnicode_Check(id.get())) {
    PyErr_Clear();
    throw Lindrel::InvalidArgumentException("A managed object needs a managed type and a text _moId");
  }
  Identity identity{PyObject_AsQueloPrimitive<std::string>(id.get()), type};
  if (identity.id.empty()) {
    throw Lindrel::InvalidArgumentException("A managed object needs a non-empty _moId");
  }
  if (!serve) {
    return identity;
  }
  auto [slot, added] = Served().try_emplace(identity.id, object);
  if (added) {
    Py_INCREF(object);
  } else if (slot->second != object) {
    Py_DECREF(slot->second);
    slot->second = Py_NewRef(object);
  }
  return identity;
}

// Callers may hold the interpreter lock; it is given up while the manager's lock is awaited.
Ref<Quelo::ManagedObject> WrapperOf(const Identity& identity) {
  GilRelease released;
  Wrappers& wrappers = GetWrappers();
  std::lock_guard lock(wrappers.mutex);
  Ref<Quelo::ManagedObject>& wrapper = wrappers.byId[identity.id];
  if (wrapper == nullptr || wrapper->_GetType() != identity.type) {
    wrapper = Wrap(identity.type, identity.id);
  }
  return wrapper;
}

}  // namespace

PyMoManager& PyMoManager::Instance() {
  static PyMoManager manager;
  return manager;
}

std::vector<Ref<Quelo::ManagedObject>> PyMoManager::GetObjects() {
  std::vector<Identity> identities;
  {
    GilLock gil;
    PyObject* module = GetModule();
    Owned objects(module != nullptr ? PyObject_CallMethod(module, "_RegisteredObjects", nullptr) : nullptr);
    if (objects == nullptr) {
      PyErrFormatter error;
      throw Lindrel::InvalidStateException("The Python managed objects cannot be listed: " +
                                           error.ToString());
    }
    Owned sequence(PySequence_Fast(objects.get(), "a list"));
    if (sequence == nullptr) {
      PyErr_Clear();
      throw Lindrel::InvalidStateException("The Python managed objects are not a list");
    }
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
      identities.push_back(Identify(PySequence_Fast_GET_ITEM(sequence.get(), i), false));
    }
  }
  std::vector<Ref<Quelo::ManagedObject>> managed;
  for (const Identity& identity : identities) {
    managed.push_back(WrapperOf(identity));
  }
  return managed;
}

Ref<Quelo::ManagedObject> PyMoManager::CreateManagedObject(PyObject* object) {
  Identity identity;
  {
    GilLock gil;
    identity = Identify(object, true);
  }
  return WrapperOf(identity);
}

void PyMoManager::LookupManagedObject(const std::string& id, Ref<Quelo::ManagedObject>& out) {
  if (id == kTypeManagerId) {
    out = TypeManager::GetObject();
    return;
  }
  Identity identity;
  {
    GilLock gil;
    Owned object = FindServed(id);
    if (object == nullptr) {
      throw Lindrel::NotFoundException(Lindrel::Format("No Python managed object %1", id));
    }
    identity = Identify(object.get(), false);
  }
  out = WrapperOf(identity);
}

Quelo::StubAdapter* PyMoManager::GetStub() { return &Adapter(); }

std::string PyMoManager::GetServerIdentity() const { return std::string(kServerIdentity); }

}  // namespace Pybrel
