// PybrelTesting: the bridge as the tests reach it. Each function is one thing a module of the product
// does with the bridge, so the tests see the bridge as its users do.

#include <Python.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log_sink.h"
#include "base/mutex.h"
#include "pybrel/pybrel.h"
#include "pybrel/soap_service.h"
#include "pybrel/type_manager.h"
#include "quelo/activation.h"
#include "quelo/adapter_server.h"
#include "quelo/dynamic_types.h"
#include "quelo/soap.h"
#include "quelo/soap_stub_adapter.h"
#include "testing_values.h"

namespace {

using Lindrel::Ref;
using Pybrel::Guarded;

const Quelo::Type* TypeNamed(PyObject* name) {
  if (name == nullptr || name == Py_None) {
    return nullptr;
  }
  std::string text = PyObject_AsQueloPrimitive<std::string>(name);
  const bool array = text.ends_with("[]");
  const Quelo::Type* type = Quelo::FindTypeByName(array ? text.substr(0, text.size() - 2) : text);
  if (type == nullptr) {
    throw Lindrel::NotFoundException("No type " + text);
  }
  return array ? type->GetArrayType() : type;
}

// ToApi(value, typeName=None) -> the SOAP text of the API value, or None for null.
PyObject* ToApi(PyObject* /*self*/, PyObject* args) {
  PyObject* value = nullptr;
  PyObject* name = nullptr;
  if (!PyArg_ParseTuple(args, "O|O", &value, &name)) {
    return nullptr;
  }
  return Guarded([&]() -> PyObject* {
    Ref<Quelo::Any> converted = PyObject_AsQueloAny(value, TypeNamed(name));
    if (converted == nullptr) {
      Py_RETURN_NONE;
    }
    return PyObject_FromQueloPrimitive<std::string>(Quelo::SerializeObjectToSoap(converted, nullptr));
  });
}

// FromApi(soapText) -> the Python form of the value that the text holds.
PyObject* FromApi(PyObject* /*self*/, PyObject* text) {
  return Guarded([&]() -> PyObject* {
    const std::string document = PyObject_AsQueloPrimitive<std::string>(text);
    Ref<Quelo::Any> value = Quelo::DeserializeObjectFromSoap(document);
    return PyObject_FromQueloAny(value);
  });
}

// RoundTrip(value, typeName=None): to the API and back.
PyObject* RoundTrip(PyObject* /*self*/, PyObject* args) {
  PyObject* value = nullptr;
  PyObject* name = nullptr;
  if (!PyArg_ParseTuple(args, "O|O", &value, &name)) {
    return nullptr;
  }
  return Guarded(
      [&]() -> PyObject* { return PyObject_FromQueloAny(PyObject_AsQueloAny(value, TypeNamed(name))); });
}

// AsText / AsOptionalInt / AsOptionalBool / AsOptionalLong: the scalar readers.
PyObject* AsText(PyObject* /*self*/, PyObject* value) {
  return Guarded([&] {
    return PyObject_FromQueloPrimitive<std::string>(PyObject_AsQueloPrimitive<std::string>(value));
  });
}

template <typename T>
PyObject* OptionalToPython(const Lindrel::Optional<T>& value) {
  if (!value.has_value()) {
    Py_RETURN_NONE;
  }
  if constexpr (std::is_same_v<T, bool>) {
    return PyBool_FromLong(*value ? 1 : 0);
  } else {
    return PyLong_FromLongLong(*value);
  }
}

PyObject* AsOptionalInt(PyObject* /*self*/, PyObject* value) {
  return Guarded([&] { return OptionalToPython(PyObject_AsQueloPrimitive<Lindrel::Optional<int>>(value)); });
}

PyObject* AsOptionalBool(PyObject* /*self*/, PyObject* value) {
  return Guarded([&] { return OptionalToPython(PyObject_AsQueloPrimitive<Lindrel::Optional<bool>>(value)); });
}

// SweepTypes(seed) -> names of the data types whose filled values do not come back equal.
PyObject* SweepTypes(PyObject* /*self*/, PyObject* seedObject) {
  return Guarded([&]() -> PyObject* {
    const int seed = static_cast<int>(PyLong_AsLong(seedObject));
    PyObject* failures = PyList_New(0);
    int swept = 0;
    Quelo::LoadTypes();
    for (Quelo::Type* type : Quelo::GetAllTypes()) {
      auto* data = dynamic_cast<Quelo::DataType*>(type);
      if (data == nullptr || data->GetDataInfo().create == nullptr) {
        continue;
      }
      Ref<Quelo::DynamicData> value = data->Create();
      Quelo::Testing::Fill(*value, seed);
      PyObject* python = PyObject_FromQueloAny(value);
      Ref<Quelo::Any> back;
      std::string problem;
      if (python == nullptr) {
        problem = Pybrel::PyErrFormatter().ToString();
      } else {
        try {
          back = PyObject_AsQueloAny(python);
        } catch (const std::exception& failure) {
          problem = failure.what();
        }
        Py_DECREF(python);
        if (problem.empty() && (back == nullptr || !value->_IsEqual(back, false))) {
          problem = "differs";
        }
      }
      if (!problem.empty()) {
        PyObject* entry = Py_BuildValue("(ss)", type->GetName(), problem.c_str());
        PyList_Append(failures, entry);
        Py_DECREF(entry);
      }
      ++swept;
    }
    return Py_BuildValue("(iN)", swept, failures);
  });
}

// RaiseFault(fault): sets the fault's Python form as the error, with a back-trace, as an entry point does.
PyObject* RaiseFault(PyObject* /*self*/, PyObject* fault) {
  return Guarded([&]() -> PyObject* {
    Ref<Quelo::MethodFault> native = Lindrel::NarrowToType<Quelo::MethodFault>(PyObject_AsQueloAny(fault));
    Ref<Lindrel::System::Backtrace> where = new Lindrel::System::Backtrace();
    Pybrel_SetFault(native, where);
    return nullptr;
  });
}

// FaultOf(callable) -> SOAP text of the method fault that calling it raised, or None when it returned.
PyObject* FaultOf(PyObject* /*self*/, PyObject* callable) {
  return Guarded([&]() -> PyObject* {
    PyObject* result = PyObject_CallNoArgs(callable);
    if (result != nullptr) {
      Py_DECREF(result);
      Py_RETURN_NONE;
    }
    Ref<Quelo::MethodFault> fault;
    if (!Pybrel_GetFault(fault)) {
      PyErr_SetString(PyExc_AssertionError, "no fault although the call failed");
      return nullptr;
    }
    return PyObject_FromQueloPrimitive<std::string>(Quelo::SerializeObjectToSoap(fault, nullptr));
  });
}

// Rethrow(kind, text): the Python error of a caught native exception of that kind.
PyObject* Rethrow(PyObject* /*self*/, PyObject* args) {
  const char* kind = nullptr;
  const char* text = nullptr;
  if (!PyArg_ParseTuple(args, "ss", &kind, &text)) {
    return nullptr;
  }
  return Guarded([&]() -> PyObject* {
    const std::string_view which = kind;
    if (which == "lindrel") {
      throw Lindrel::NotFoundException(text);
    }
    if (which == "std") {
      throw std::length_error(text);
    }
    if (which == "pending") {
      PyErr_SetString(PyExc_KeyError, text);
      throw Lindrel::InvalidStateException("hidden by the pending error");
    }
    throw 42;
  });
}

// ConvertOnThreads(value, threads, rounds) -> how many conversions each way succeeded: native threads
// convert while the caller waits without the interpreter lock.
PyObject* ConvertOnThreads(PyObject* /*self*/, PyObject* args) {
  PyObject* value = nullptr;
  int threads = 0;
  int rounds = 0;
  if (!PyArg_ParseTuple(args, "Oii", &value, &threads, &rounds)) {
    return nullptr;
  }
  std::atomic<int> done{0};
  {
    Pybrel::GilRelease released;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (int r = 0; r < rounds; ++r) {
          try {
            Ref<Quelo::Any> converted = PyObject_AsQueloAny(value);
            PyObject* back = PyObject_FromQueloAny(converted);
            Pybrel::GilLock gil;
            if (back != nullptr) {
              Py_DECREF(back);
              done.fetch_add(1);
            } else {
              PyErr_Clear();
            }
          } catch (const std::exception&) {
          }
        }
      });
    }
    for (std::thread& worker : workers) {
      worker.join();
    }
  }
  return PyLong_FromLong(done.load());
}

// Narrow(value, typeName): converts without a hint and narrows, checked, to the type, as the entry points
// do with what they expect. The SOAP text of the result, or None for null.
PyObject* Narrow(PyObject* /*self*/, PyObject* args) {
  PyObject* value = nullptr;
  PyObject* name = nullptr;
  if (!PyArg_ParseTuple(args, "OO", &value, &name)) {
    return nullptr;
  }
  return Guarded([&]() -> PyObject* {
    const Quelo::Type* type = TypeNamed(name);
    Ref<Quelo::Any> converted = PyObject_AsQueloAny(value);
    if (converted == nullptr) {
      Py_RETURN_NONE;
    }
    if (!converted->_GetType()->IsA(type)) {
      throw Lindrel::TypeMismatchException(std::string("Not a ") + type->GetName() + ": " +
                                           converted->_GetType()->GetName());
    }
    return PyObject_FromQueloPrimitive<std::string>(Quelo::SerializeObjectToSoap(converted, nullptr));
  });
}

// The shared clock and the log lines, for the tests of time-outs.
PyObject* FreezeClock(PyObject* /*self*/, PyObject* /*unused*/) {
  Platform::Clock::Freeze();
  Py_RETURN_NONE;
}

PyObject* ResumeClock(PyObject* /*self*/, PyObject* /*unused*/) {
  Platform::Clock::Resume();
  Py_RETURN_NONE;
}

// AdvanceClock(seconds): without the interpreter lock, so threads woken by it can take it.
PyObject* AdvanceClock(PyObject* /*self*/, PyObject* seconds) {
  const double amount = PyFloat_AsDouble(seconds);
  if (PyErr_Occurred()) {
    return nullptr;
  }
  Pybrel::GilRelease released;
  Platform::Clock::Advance(
      std::chrono::duration_cast<Platform::Clock::duration>(std::chrono::duration<double>(amount)));
  return [] { Py_RETURN_NONE; }();
}

PyObject* PendingWaits(PyObject* /*self*/, PyObject* /*unused*/) {
  PyObject* list = PyList_New(0);
  for (auto wait : Platform::Clock::PendingWaits()) {
    PyObject* item = PyFloat_FromDouble(std::chrono::duration<double>(wait).count());
    PyList_Append(list, item);
    Py_DECREF(item);
  }
  return list;
}

std::mutex logMutex;
std::vector<std::string> logLines;

PyObject* CaptureLogs(PyObject* /*self*/, PyObject* /*unused*/) {
  {
    std::lock_guard lock(logMutex);
    logLines.clear();
  }
  Platform::SetLogSink([](std::string_view line) {
    std::lock_guard lock(logMutex);
    logLines.emplace_back(line);
  });
  Py_RETURN_NONE;
}

PyObject* LogLines(PyObject* /*self*/, PyObject* /*unused*/) {
  std::vector<std::string> copy;
  {
    std::lock_guard lock(logMutex);
    copy = logLines;
  }
  PyObject* list = PyList_New(0);
  for (const std::string& line : copy) {
    PyObject* item = PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace");
    PyList_Append(list, item);
    Py_DECREF(item);
  }
  return list;
}

// Operation tracers by number, as an entry point holds one for the length of a call.
std::mutex tracerMutex;
std::map<int, std::unique_ptr<Pybrel::OpTracer>> tracers;
int lastTracer = 0;

// OpenTracer(name, timedOutSec, panic, opId) -> number
PyObject* OpenTracer(PyObject* /*self*/, PyObject* args) {
  const char* name = nullptr;
  long long timeout = 0;
  int panic = 0;
  const char* opId = "";
  if (!PyArg_ParseTuple(args, "sLp|s", &name, &timeout, &panic, &opId)) {
    return nullptr;
  }
  Pybrel::OpIdOnStack scope("", opId);
  auto tracer = std::make_unique<Pybrel::OpTracer>(nullptr, name, timeout, panic != 0);
  std::lock_guard lock(tracerMutex);
  tracers.emplace(++lastTracer, std::move(tracer));
  return PyLong_FromLong(lastTracer);
}

PyObject* CloseTracer(PyObject* /*self*/, PyObject* number) {
  std::unique_ptr<Pybrel::OpTracer> tracer;
  {
    std::lock_guard lock(tracerMutex);
    auto found = tracers.find(static_cast<int>(PyLong_AsLong(number)));
    if (found != tracers.end()) {
      tracer = std::move(found->second);
      tracers.erase(found);
    }
  }
  tracer.reset();
  Py_RETURN_NONE;
}

// WithOpId(prefix, opId, callable) -> (the id inside, what the callable returned); the callable runs inside.
PyObject* WithOpId(PyObject* /*self*/, PyObject* args) {
  const char* prefix = nullptr;
  const char* opId = nullptr;
  PyObject* callable = nullptr;
  if (!PyArg_ParseTuple(args, "ssO", &prefix, &opId, &callable)) {
    return nullptr;
  }
  Pybrel::OpIdOnStack scope(prefix, opId);
  PyObject* result = PyObject_CallNoArgs(callable);
  if (result == nullptr) {
    return nullptr;
  }
  return Py_BuildValue("(sN)", Pybrel::OpIdOnStack::GetOpId().c_str(), result);
}

PyObject* GetOpId(PyObject* /*self*/, PyObject* /*unused*/) {
  return PyUnicode_FromString(Pybrel::OpIdOnStack::GetOpId().c_str());
}

// One liveness checker whose probe calls a Python callable, as the provider's probe takes the lock.
Ref<Pybrel::LivenessChecker> checker;

PyObject* StartLiveness(PyObject* /*self*/, PyObject* args) {
  long long period = 0;
  long long timedOut = 0;
  PyObject* callable = nullptr;
  if (!PyArg_ParseTuple(args, "LLO", &period, &timedOut, &callable)) {
    return nullptr;
  }
  Py_INCREF(callable);
  return Guarded([&]() -> PyObject* {
    checker = new Pybrel::LivenessChecker({"TestLiveness", period, timedOut}, [callable] {
      Pybrel::GilLock gil;
      PyObject* result = PyObject_CallNoArgs(callable);
      const bool alive = result != nullptr && PyObject_IsTrue(result) == 1;
      Py_XDECREF(result);
      PyErr_Clear();
      return alive;
    });
    checker->Start();
    Py_RETURN_NONE;
  });
}

PyObject* StopLiveness(PyObject* /*self*/, PyObject* /*unused*/) {
  if (checker != nullptr) {
    checker->Stop();
  }
  Py_RETURN_NONE;
}

PyObject* LivenessCounts(PyObject* /*self*/, PyObject* /*unused*/) {
  return Py_BuildValue("(KK)", static_cast<unsigned long long>(checker->GetProbeCalls()),
                       static_cast<unsigned long long>(checker->GetFailedChecks()));
}

// StartBusyThreads(value, threads): native threads that convert `value` until Python goes away, as pool
// threads of a module do while the process exits.
PyObject* StartBusyThreads(PyObject* /*self*/, PyObject* args) {
  PyObject* value = nullptr;
  int threads = 0;
  if (!PyArg_ParseTuple(args, "Oi", &value, &threads)) {
    return nullptr;
  }
  Py_INCREF(value);
  for (int t = 0; t < threads; ++t) {
    std::thread([value] {
      for (;;) {
        try {
          Ref<Quelo::Any> converted = PyObject_AsQueloAny(value);
          PyObject* back = PyObject_FromQueloAny(converted);
          Pybrel::GilLock gil;
          Py_XDECREF(back);
          PyErr_Clear();
        } catch (const Lindrel::InvalidStateException&) {
          return;  // the interpreter is going down
        }
      }
    }).detach();
  }
  Py_RETURN_NONE;
}

// InitOnNativeThreads(count) -> how many of `count` native threads, started with the interpreter lock
// given up, found the bridge ready, as a module that starts without the lock would.
PyObject* InitOnNativeThreads(PyObject* /*self*/, PyObject* arg) {
  const long count = PyLong_AsLong(arg);
  if (PyErr_Occurred() != nullptr) {
    return nullptr;
  }
  std::atomic<long> ready{0};
  {
    Pybrel::GilRelease released;
    std::vector<std::thread> threads;
    for (long i = 0; i < count; ++i) {
      threads.emplace_back([&ready] { ready += PybrelLib_Init() ? 1 : 0; });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  return PyLong_FromLong(ready.load());
}

// WaitWithGil(): waits for a ranked lock while holding the interpreter lock, which debug builds refuse.
PyObject* WaitWithGil(PyObject* /*self*/, PyObject* /*unused*/) {
  static Platform::Mutex ranked("Testing.Ranked", 7);
  std::lock_guard lock(ranked);
  Py_RETURN_NONE;
}

// Call(moId, typeName, methodName, args): calls a method of a Python managed object as the adapter server
// does: on a native thread, through the managed object that the manager makes and the type's dispatcher.
PyObject* Call(PyObject* /*self*/, PyObject* args) {
  const char* moId = nullptr;
  PyObject* typeName = nullptr;
  const char* methodName = nullptr;
  PyObject* values = nullptr;
  if (!PyArg_ParseTuple(args, "sOsO!", &moId, &typeName, &methodName, &PyList_Type, &values)) {
    return nullptr;
  }
  return Guarded([&]() -> PyObject* {
    const auto* type = dynamic_cast<const Quelo::ManagedType*>(TypeNamed(typeName));
    const Quelo::ManagedMethod* method = type != nullptr ? type->FindMethod(methodName) : nullptr;
    if (method == nullptr) {
      throw Lindrel::NotFoundException(std::string("No method ") + methodName);
    }
    Quelo::ArgVector arguments;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values); ++i) {
      const Quelo::ParamInfo& param = method->GetParam(static_cast<int>(i));
      const Quelo::Type* paramType = Quelo::ResolveType(param.type);
      if ((param.flags & Quelo::kFlagArray) != 0) {
        paramType = paramType->GetArrayType();
      }
      arguments.push_back(PyObject_AsQueloAny(PyList_GET_ITEM(values, i), paramType));
    }
    Ref<Quelo::Any> result;
    std::exception_ptr failure;
    {
      Pybrel::GilRelease released;
      std::thread worker([&] {
        try {
          Ref<Quelo::ManagedObject> object;
          Pybrel::PyMoManager::Instance().LookupManagedObject(moId, object);
          method->GetOwner()->GetManagedInfo().invoke(object, method->GetIndex(), arguments, result);
        } catch (...) {
          failure = std::current_exception();
        }
      });
      worker.join();
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
    return PyObject_FromQueloAny(result);
  });
}

// Manage(obj) -> the address of the managed object that the manager makes for it, and its reference.
PyObject* Manage(PyObject* /*self*/, PyObject* object) {
  return Guarded([&]() -> PyObject* {
    Ref<Quelo::ManagedObject> managed = Pybrel::PyMoManager::Instance().CreateManagedObject(object);
    return Py_BuildValue("(Kss)", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(managed.Get())),
                         managed->_GetType()->GetName(), managed->_GetRef()->GetValue().c_str());
  });
}

// RegisteredIds() -> the identifiers of the managed objects that the manager lists, in its order.
PyObject* RegisteredIds(PyObject* /*self*/, PyObject* /*unused*/) {
  return Guarded([&]() -> PyObject* {
    std::vector<Ref<Quelo::ManagedObject>> objects;
    {
      Pybrel::GilRelease released;
      objects = Pybrel::PyMoManager::Instance().GetObjects();
    }
    PyObject* list = PyList_New(0);
    for (const auto& object : objects) {
      PyObject* id = PyUnicode_FromString(object->_GetRef()->GetValue().c_str());
      PyList_Append(list, id);
      Py_DECREF(id);
    }
    return list;
  });
}

// DescribePythonTypes(filter=None) -> the SOAP text of what the type manager answers, asked through a
// stub over the manager's adapter, as the management server asks it.
PyObject* DescribePythonTypes(PyObject* /*self*/, PyObject* args) {
  PyObject* filter = nullptr;
  if (!PyArg_ParseTuple(args, "|O", &filter)) {
    return nullptr;
  }
  return Guarded([&]() -> PyObject* {
    using Quelo::Reflection::DynamicTypeManager;
    Ref<DynamicTypeManager::FilterSpec> spec;
    if (filter != nullptr && filter != Py_None) {
      spec = new DynamicTypeManager::FilterSpec();
      spec->typeSubstr = PyObject_AsQueloPrimitive<std::string>(filter);
    }
    Ref<DynamicTypeManager::AllTypeInfo> all;
    {
      Pybrel::GilRelease released;
      Pybrel::PyMoManager& manager = Pybrel::PyMoManager::Instance();
      Ref<Quelo::MoRef> reference = new Quelo::MoRef("DynamicTypeManager", Pybrel::kTypeManagerId);
      Ref<Quelo::ManagedObject> stub =
          Quelo::CreateStub(Quelo::GetMoType<DynamicTypeManager>(), reference, manager.GetStub(), nullptr);
      Lindrel::NarrowToType<DynamicTypeManager>(stub.Get())->QueryTypeInfo(spec, all);
      // The description reads back into the specifications that the runtime makes types from.
      Pybrel::ToDynamicTypeSpecs(*all);
    }
    return PyObject_FromQueloPrimitive<std::string>(Quelo::SerializeObjectToSoap(all, nullptr));
  });
}

// The adapter server of the process, made as the management server makes it, with a login maker whose
// records name their user.
class TestLogin final : public Lindrel::SessionAuthData, public Lindrel::ObjectImpl {
 public:
  explicit TestLogin(std::string user) : user_(std::move(user)) {}
  std::string GetUserName() const override { return user_; }

 private:
  const std::string user_;
};

PyObject* StartServer(PyObject* /*self*/, PyObject* /*unused*/) {
  return Guarded([]() -> PyObject* {
    if (Quelo::GetAdapterServer() == nullptr) {
      Quelo::SetAdapterServer(Quelo::CreateDefaultAdapterServer());
    }
    Pybrel::SetSoapLoginAuthData([](const std::string& user, Lindrel::Session& /*session*/) {
      return Ref<Lindrel::SessionAuthData>(new TestLogin(user));
    });
    Py_RETURN_NONE;
  });
}

Ref<Quelo::DynamicTypes> loadedTypes;

// LoadPythonTypes(): asks the Python side's type manager through the manager's adapter and makes the
// types it describes, as the management server does at `Init`.
PyObject* LoadPythonTypes(PyObject* /*self*/, PyObject* /*unused*/) {
  return Guarded([]() -> PyObject* {
    Pybrel::GilRelease released;
    using Quelo::Reflection::DynamicTypeManager;
    Pybrel::PyMoManager& manager = Pybrel::PyMoManager::Instance();
    Quelo::ManagedType* type = Quelo::GetMoType<DynamicTypeManager>();
    Ref<Quelo::ManagedObject> stub =
        Quelo::CreateStub(type, Quelo::MakeMoRef(type, Pybrel::kTypeManagerId, manager.GetServerIdentity()),
                          manager.GetStub(), nullptr);
    Ref<DynamicTypeManager::AllTypeInfo> all;
    Lindrel::NarrowToType<DynamicTypeManager>(stub.Get())->QueryTypeInfo(nullptr, all);
    Ref<Quelo::DynamicTypes> made;
    Quelo::CreateDynamicTypes(nullptr, Pybrel::ToDynamicTypeSpecs(*all), made);
    loadedTypes = made;
    return [] { Py_RETURN_NONE; }();
  });
}

PyObject* UnloadPythonTypes(PyObject* /*self*/, PyObject* /*unused*/) {
  if (loadedTypes != nullptr) {
    loadedTypes->Unload();
    loadedTypes.Reset();
  }
  Py_RETURN_NONE;
}

// RegisterWithServer(obj): the manager's managed object for it, registered with the adapter server.
PyObject* RegisterWithServer(PyObject* /*self*/, PyObject* object) {
  return Guarded([&]() -> PyObject* {
    Ref<Quelo::ManagedObject> managed = Pybrel::PyMoManager::Instance().CreateManagedObject(object);
    Pybrel::GilRelease released;
    Quelo::GetAdapterServer()->RegisterObject(managed);
    return [] { Py_RETURN_NONE; }();
  });
}

// SessionUser() -> the user of the session of the request this thread serves, or None.
PyObject* SessionUser(PyObject* /*self*/, PyObject* /*unused*/) {
  Quelo::Activation* activation = Quelo::GetCurrentActivation();
  if (activation == nullptr || activation->GetSession() == nullptr ||
      activation->GetSession()->GetAuthData() == nullptr) {
    Py_RETURN_NONE;
  }
  return PyUnicode_FromString(activation->GetSession()->GetAuthData()->GetUserName().c_str());
}

PyObject* RequestContext(PyObject* /*self*/, PyObject* key) {
  return Guarded([&] {
    return PyObject_FromQueloPrimitive<std::string>(
        Pybrel_GetRequestContext(PyObject_AsQueloPrimitive<std::string>(key)));
  });
}

// TimeToPython(count, objects) -> seconds that converting one native array of `count` elements takes:
// data objects with nested values, or longs.
PyObject* TimeToPython(PyObject* /*self*/, PyObject* args) {
  Py_ssize_t count = 0;
  int objects = 0;
  if (!PyArg_ParseTuple(args, "np", &count, &objects)) {
    return nullptr;
  }
  return Guarded([&]() -> PyObject* {
    Ref<Quelo::Any> array;
    if (objects != 0) {
      auto* type = static_cast<Quelo::DataType*>(Quelo::FindTypeByName("ixdal.KeyAnyValue"));
      Ref<Quelo::DataArrayBase> values =
          Lindrel::NarrowToType<Quelo::DataArrayBase>(Quelo::CreateArrayOf(type).Get());
      for (Py_ssize_t i = 0; i < count; ++i) {
        Ref<Quelo::DynamicData> item = type->Create();
        Quelo::Testing::Fill(*item, static_cast<int>(i));
        values->AppendAny(item);
      }
      array = values.Get();
    } else {
      Ref<Quelo::Array<int64_t>> values = new Quelo::Array<int64_t>();
      for (Py_ssize_t i = 0; i < count; ++i) {
        values->Append(i * 7919);
      }
      array = values.Get();
    }
    const auto start = std::chrono::steady_clock::now();
    PyObject* converted = PyObject_FromQueloAny(array);
    const auto took = std::chrono::steady_clock::now() - start;
    if (converted == nullptr) {
      return nullptr;
    }
    const bool complete = PyList_GET_SIZE(converted) == count;
    Py_DECREF(converted);
    if (!complete) {
      PyErr_SetString(PyExc_AssertionError, "the converted list lacks elements");
      return nullptr;
    }
    return PyFloat_FromDouble(std::chrono::duration<double>(took).count());
  });
}

// QueryServiceContent(port, disconnectFirst) -> the host agent's service content, read through a
// connection to the local service at `port`, as the management server reads it.
PyObject* QueryServiceContent(PyObject* /*self*/, PyObject* args) {
  int port = 0;
  int disconnect = 0;
  if (!PyArg_ParseTuple(args, "ip", &port, &disconnect)) {
    return nullptr;
  }
  return Guarded([&]() -> PyObject* {
    Ref<Kiv::ServiceInstanceContent> content;
    {
      Pybrel::GilRelease released;
      Ref<Pybrel::SoapConnection> connection =
          Pybrel::SoapConnection::ConnectToLocalKivService(nullptr, port);
      if (disconnect != 0) {
        connection->Disconnect();
      }
      Lindrel::NarrowToType<Kiv::ServiceInstance>(connection->GetServiceInstance().Get())
          ->RetrieveContent(content);
    }
    return PyObject_FromQueloAny(content);
  });
}

// CreateLocalTasks(port, count, logOutBetween) -> the keys of `count` tasks created at the host agent at
// `port` through one connection to the local service, as the daemon reports its work; with
// `logOutBetween` the connection's session is logged out at the agent before each task after the first.
PyObject* CreateLocalTasks(PyObject* /*self*/, PyObject* args) {
  int port = 0;
  int count = 0;
  int logOutBetween = 0;
  if (!PyArg_ParseTuple(args, "iip", &port, &count, &logOutBetween)) {
    return nullptr;
  }
  return Guarded([&]() -> PyObject* {
    std::vector<std::string> keys;
    {
      Pybrel::GilRelease released;
      const Ref<Lindrel::Service::Logger> logger =
          Lindrel::Service::Logger::sDefaultLogger->CreateLogger("local");
      const Ref<Pybrel::SoapConnection> connection =
          Pybrel::SoapConnection::ConnectToLocalKivService(logger.Get(), port);
      Ref<Kiv::ServiceInstanceContent> content;
      Lindrel::NarrowToType<Kiv::ServiceInstance>(connection->GetServiceInstance().Get())
          ->RetrieveContent(content);
      const Ref<Quelo::ManagedObject> tasks = Quelo::CreateStub(
          Quelo::GetMoType<Kiv::TaskManager>(), content->taskManager, connection->GetStubAdapter(), nullptr);
      const Ref<Quelo::ManagedObject> sessions =
          Quelo::CreateStub(Quelo::GetMoType<Kiv::SessionManager>(), content->sessionManager,
                            connection->GetStubAdapter(), nullptr);
      for (int i = 0; i < count; ++i) {
        if (logOutBetween != 0 && i > 0) {
          Lindrel::NarrowToType<Kiv::SessionManager>(sessions.Get())->Logout();
        }
        Ref<Kiv::TaskInfo> info;
        Lindrel::NarrowToType<Kiv::TaskManager>(tasks.Get())->CreateTask("xera.test.local", info);
        keys.push_back(info->key);
      }
    }
    PyObject* list = PyList_New(0);
    for (const std::string& key : keys) {
      PyObject* item = PyObject_FromQueloPrimitive(key);
      if (item == nullptr || PyList_Append(list, item) != 0) {
        Py_XDECREF(item);
        Py_DECREF(list);
        return nullptr;
      }
      Py_DECREF(item);
    }
    return list;
  });
}

// FormatError(callable) -> the log text of the error that calling it raised; FormatObject(obj) -> its.
PyObject* FormatError(PyObject* /*self*/, PyObject* callable) {
  PyObject* result = PyObject_CallNoArgs(callable);
  Py_XDECREF(result);
  const std::string text = Pybrel::PyErrFormatter().ToString();
  if (PyErr_Occurred()) {
    PyErr_SetString(PyExc_AssertionError, "the formatter left the error pending");
    return nullptr;
  }
  return PyUnicode_FromString(text.c_str());
}

PyObject* FormatObject(PyObject* /*self*/, PyObject* object) {
  const std::string text = Pybrel::PyObjectFormatter::Format(object);
  if (PyErr_Occurred()) {
    PyErr_SetString(PyExc_AssertionError, "the formatter left an error pending");
    return nullptr;
  }
  return PyUnicode_FromString(text.c_str());
}

PyMethodDef functions[] = {
    {"ToApi", ToApi, METH_VARARGS, nullptr},
    {"FromApi", FromApi, METH_O, nullptr},
    {"RoundTrip", RoundTrip, METH_VARARGS, nullptr},
    {"AsText", AsText, METH_O, nullptr},
    {"AsOptionalInt", AsOptionalInt, METH_O, nullptr},
    {"AsOptionalBool", AsOptionalBool, METH_O, nullptr},
    {"SweepTypes", SweepTypes, METH_O, nullptr},
    {"RaiseFault", RaiseFault, METH_O, nullptr},
    {"FaultOf", FaultOf, METH_O, nullptr},
    {"Rethrow", Rethrow, METH_VARARGS, nullptr},
    {"ConvertOnThreads", ConvertOnThreads, METH_VARARGS, nullptr},
    {"Narrow", Narrow, METH_VARARGS, nullptr},
    {"FreezeClock", FreezeClock, METH_NOARGS, nullptr},
    {"ResumeClock", ResumeClock, METH_NOARGS, nullptr},
    {"AdvanceClock", AdvanceClock, METH_O, nullptr},
    {"PendingWaits", PendingWaits, METH_NOARGS, nullptr},
    {"CaptureLogs", CaptureLogs, METH_NOARGS, nullptr},
    {"LogLines", LogLines, METH_NOARGS, nullptr},
    {"OpenTracer", OpenTracer, METH_VARARGS, nullptr},
    {"CloseTracer", CloseTracer, METH_O, nullptr},
    {"WithOpId", WithOpId, METH_VARARGS, nullptr},
    {"GetOpId", GetOpId, METH_NOARGS, nullptr},
    {"StartLiveness", StartLiveness, METH_VARARGS, nullptr},
    {"StopLiveness", StopLiveness, METH_NOARGS, nullptr},
    {"LivenessCounts", LivenessCounts, METH_NOARGS, nullptr},
    {"StartBusyThreads", StartBusyThreads, METH_VARARGS, nullptr},
    {"WaitWithGil", WaitWithGil, METH_NOARGS, nullptr},
    {"InitOnNativeThreads", InitOnNativeThreads, METH_O, nullptr},
    {"Call", Call, METH_VARARGS, nullptr},
    {"CreateLocalTasks", CreateLocalTasks, METH_VARARGS, nullptr},
    {"FormatError", FormatError, METH_O, nullptr},
    {"FormatObject", FormatObject, METH_O, nullptr},
    {"QueryServiceContent", QueryServiceContent, METH_VARARGS, nullptr},
    {"TimeToPython", TimeToPython, METH_VARARGS, nullptr},
    {"StartServer", StartServer, METH_NOARGS, nullptr},
    {"LoadPythonTypes", LoadPythonTypes, METH_NOARGS, nullptr},
    {"UnloadPythonTypes", UnloadPythonTypes, METH_NOARGS, nullptr},
    {"RegisterWithServer", RegisterWithServer, METH_O, nullptr},
    {"SessionUser", SessionUser, METH_NOARGS, nullptr},
    {"RequestContext", RequestContext, METH_O, nullptr},
    {"Manage", Manage, METH_O, nullptr},
    {"RegisteredIds", RegisteredIds, METH_NOARGS, nullptr},
    {"DescribePythonTypes", DescribePythonTypes, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "PybrelTesting", nullptr, -1, functions};

}  // namespace

PyMODINIT_FUNC PyInit_PybrelTesting() {
  if (!PybrelLib_Init()) {
    PyErr_SetString(PyExc_RuntimeError, "Failed to init PybrelLib");
    return nullptr;
  }
  PyObject* module = PyModule_Create(&definition);
#ifdef NDEBUG
  constexpr long kChecksLocks = 0;
#else
  constexpr long kChecksLocks = 1;
#endif
  if (module != nullptr && PyModule_AddIntConstant(module, "CHECKS_LOCKS", kChecksLocks) != 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
