#pragma once

// How an entry point of the module is written.
//
// Each group of entry points lives in a source file of its own and registers its rows of the method
// table from there, at load; no shared list names them. A row is a constant `MethodSpec` and one
// registration:
//
//   PyObject* PyQueryHostStatus(PyObject* module, PyObject* args);
//   constexpr MethodSpec kQueryHostStatus{0, "QueryHostStatus", Arguments::kNone, "Query host's status",
//                                         PyQueryHostStatus};
//   const MethodRegistration<kQueryHostStatus> registerQueryHostStatus;
//
// Python reaches every implementation through `PyCallWrapper`, which installs the request's operation
// id and an operation tracer, refuses the call while the module goes down and counts it in flight.
// The implementation parses its arguments with the interpreter lock held (`PyArg_ParseTuple`), then
// hands its work to `RunReleased`, which gives the lock up, counts the call, runs the work, takes the
// lock back and turns the work's result, or whatever it threw, into Python:
//
//   return RunReleased({"PyQueryHostStatus", CallCounter::kQueryHostStatus}, [] {
//     Lindrel::Ref<Kiv::Xera::Host::ClusterStatus> status;
//     WithProviderLocked([&](Plendsvc::XeraSystemProvider& provider) { provider.QueryHostStatus(status); });
//     return PyResult(status);
//   });
//
// The work runs without the interpreter lock: it may convert Python arguments through the bridge
// (which takes the lock itself) but must not touch Python otherwise.

#include <cxxabi.h>

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "call_counters.h"
#include "lindrel/functor.h"
#include "lindrel/ref.h"
#include "pybrel/gil.h"
#include "pybrel/python_fwd.h"
#include "quelo/any.h"
#include "quelo/array.h"
#include "xeraplend/xera_system_provider.h"

namespace Xera::MoProvider {

// How Python passes a method's arguments.
enum class Arguments {
  kNone,        // no arguments at all
  kPositional,  // a tuple of positional arguments
};

using Implementation = PyObject* (*)(PyObject* module, PyObject* args);

struct MethodSpec {
  int index;  // the row's place in the method table
  const char* name;
  Arguments arguments;
  const char* doc;
  Implementation implementation;
};

// Runs `implementation` for the method `name` (see above). Returns its result, or null with the
// Python error set; nothing it throws gets past it.
PyObject* PyCallWrapper(const char* name, Implementation implementation, PyObject* module, PyObject* args);

namespace Detail {
using Trampoline = PyObject* (*)(PyObject* module, PyObject* args);
void AddMethodRow(const MethodSpec& spec, Trampoline trampoline) noexcept;

template <const MethodSpec& Spec>
PyObject* Enter(PyObject* module, PyObject* args) {
  return PyCallWrapper(Spec.name, Spec.implementation, module, args);
}
}  // namespace Detail

// Adds `Spec`'s row to the method table when the module's library is loaded.
template <const MethodSpec& Spec>
struct MethodRegistration {
  MethodRegistration() noexcept { Detail::AddMethodRow(Spec, &Detail::Enter<Spec>); }
};

// What a call's work hands back to Python: None, an API value, or a text. Made without the interpreter
// lock; turned into a Python object once it is held again.
class PyResult {
 public:
  PyResult() = default;
  explicit PyResult(Lindrel::Ref<Quelo::Any> value) : kind_(Kind::kValue), value_(std::move(value)) {}
  static PyResult Text(std::string text);

  // A new reference, or null with the Python error set. With the interpreter lock held.
  PyObject* ToPython() const;

 private:
  enum class Kind { kNone, kValue, kText };

  Kind kind_ = Kind::kNone;
  Lindrel::Ref<Quelo::Any> value_;
  std::string text_;
};

// The counting of one call: its log name ("PyQueryHostStatus") and, for a counted method, its
// counter; `apiActivity` false for a call that the idle monitor does not take as use of the daemon;
// `blocking` for work that may wait long, which runs between the thread pool's enter and leave.
struct Counting {
  const char* logName;
  std::optional<CallCounter> counter;
  bool apiActivity = true;
  bool blocking = false;
};

// Counts a call: as use of the daemon while the storage feature is off, and on its own counter.
void CountCall(const Counting& counting);

// Makes the Python error for a caught exception: a method fault as itself, a runtime exception, a
// storage-control exception or anything else as a runtime fault "<class>: <text>", unless a Python
// error is pending already. With the interpreter lock held.
void ConvertException(const std::exception_ptr& failure);

// Runs the thread pool's enter and leave around `work`; leave is called on every path.
void RunBlocking(const Lindrel::Functor<void()>& work);

// With the interpreter lock held: releases it, counts the call, runs `work` (which returns a
// `PyResult`), takes the lock back and returns the result in Python form. Whatever `work` or the
// counting throws becomes the Python error and the function returns null.
template <typename Work>
PyObject* RunReleased(const Counting& counting, Work&& work) {
  std::optional<PyResult> result;
  std::exception_ptr failure;
  {
    const Pybrel::GilRelease released;
    try {
      if (counting.blocking) {
        RunBlocking([&] {
          CountCall(counting);
          result.emplace(work());
        });
      } else {
        CountCall(counting);
        result.emplace(work());
      }
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    ConvertException(failure);
    return nullptr;
  }
  return result->ToPython();
}

// The API value of a list of texts: null for None; a value of another type throws the runtime's
// type-mismatch exception.
Lindrel::Ref<Quelo::Array<std::string>> PyObjectToStringArray(PyObject* object);

// Runs `work` with the provider and its lock held.
template <typename Work>
void WithProviderLocked(Work&& work);

// The provider, for work that does its own locking. Throws while there is none.
Plendsvc::XeraSystemProvider& Provider();

template <typename Work>
void WithProviderLocked(Work&& work) {
  Plendsvc::XeraSystemProvider& provider = Provider();
  const std::lock_guard lock(provider);
  work(provider);
}

}  // namespace Xera::MoProvider
