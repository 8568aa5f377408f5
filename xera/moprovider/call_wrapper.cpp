// The wrapper around every entry point and the common steps of an implementation.

#include <Python.h>

#include "base/scope_guard.h"
#include "entry_point.h"
#include "lindrel/app.h"
#include "lindrel/exception.h"
#include "module_state.h"
#include "pybrel/convert.h"
#include "pybrel/fault.h"
#include "pybrel/op_id.h"
#include "pybrel/op_tracer.h"
#include "pybrel/request_context.h"

namespace Xera::MoProvider {
namespace {

PyObject* RefuseGoingDown(const char* name) {
  Pybrel_SetFault(Pybrel::MakeRuntimeFault("DRAV is going down"), nullptr);
  ModuleState::Get().Log().Warning("Return error for API %1, DRAV is going down!", name);
  return nullptr;
}

}  // namespace

PyObject* PyCallWrapper(const char* name, Implementation implementation, PyObject* module, PyObject* args) {
  try {
    ModuleState& state = ModuleState::Get();
    const Pybrel::OpIdOnStack opId("", Pybrel_GetRequestContext("operationID"));
    const Pybrel::OpTracer tracer(state.Logger(), std::string("XeraSystem.") + name,
                                  state.Settings().timedOutSec, state.Settings().panicOnTimedOut);
    if (!state.Gate().TryEnter()) {
      return RefuseGoingDown(name);
    }
    const Platform::ScopeGuard leave([&state] { state.Gate().Leave(); });
    return implementation(module, args);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    ConvertException(std::current_exception());
    return nullptr;
  }
}

void CountCall(const Counting& counting) {
  if (!counting.counter) {
    return;
  }
  ModuleState& state = ModuleState::Get();
  if (counting.apiActivity && !state.Monitor().FeatureEnabled()) {
    state.Monitor().CountApiCall(counting.logName);
  }
  const int32_t before = state.Counters().Increment(*counting.counter);
  if (before % 10 == 0) {
    state.Log().Verbose("%1 is called %2 times", counting.logName, before);
  }
}

void RunBlocking(const Lindrel::Functor<void()>& work) {
  const Lindrel::System::BlockingCall blocking(*Lindrel::Service::GetApp()->GetThreadPool());
  work();
}

PyResult PyResult::Text(std::string text) {
  PyResult result;
  result.kind_ = Kind::kText;
  result.text_ = std::move(text);
  return result;
}

PyObject* PyResult::ToPython() const {
  switch (kind_) {
    case Kind::kValue:
      return PyObject_FromQueloAny(value_);
    case Kind::kText:
      return Py_BuildValue("s", text_.c_str());
    case Kind::kNone:
      break;
  }
  Py_RETURN_NONE;
}

Lindrel::Ref<Quelo::Array<std::string>> PyObjectToStringArray(PyObject* object) {
  return Lindrel::NarrowToType<Quelo::Array<std::string>>(PyObject_AsQueloAny(object));
}

Plendsvc::XeraSystemProvider& Provider() { return ModuleState::Get().Provider(); }

}  // namespace Xera::MoProvider
