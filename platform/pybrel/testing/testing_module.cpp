// PybrelTesting: the bridge as the tests reach it. Each function is one thing a module of the product
// does with the bridge, so the tests see the bridge as its users do.

#include <Python.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log_sink.h"
#include "pybrel/pybrel.h"
#include "quelo/soap.h"
#include "testing_values.h"

namespace {

using Lindrel::Ref;

// Runs `body`, turning a C++ exception into the Python error every module would raise.
template <typename Body>
PyObject* Guarded(Body&& body) {
  try {
    return body();
  } catch (...) {
    Pybrel::SetPythonError(std::current_exception());
    return nullptr;
  }
}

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
  return Guarded([&]() -> PyObject* { return PyObject_FromQueloAny(PyObject_AsQueloAny(value, TypeNamed(name))); });
}

// AsText / AsOptionalInt / AsOptionalBool / AsOptionalLong: the scalar readers.
PyObject* AsText(PyObject* /*self*/, PyObject* value) {
  return Guarded([&] { return PyObject_FromQueloPrimitive<std::string>(PyObject_AsQueloPrimitive<std::string>(value)); });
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
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "PybrelTesting", nullptr, -1, functions};

}  // namespace

PyMODINIT_FUNC PyInit_PybrelTesting() {
  if (!PybrelLib_Init()) {
    PyErr_SetString(PyExc_RuntimeError, "Failed to init PybrelLib");
    return nullptr;
  }
  return PyModule_Create(&definition);
}
