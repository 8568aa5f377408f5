#pragma once

// Conversions from Python that only the bridge itself makes. Internal.

#include "pybrel/python_fwd.h"
#include "quelo/method_fault.h"

namespace Pybrel {

// The method fault of a raised Python fault object. A fault is answered as the class it was raised as,
// so a required scalar field left None takes its native default ("", 0) here, where a value would be
// refused. Throws as `PyObject_AsQueloAny` does.
Lindrel::Ref<Quelo::MethodFault> RaisedFaultOf(PyObject* fault);

}  // namespace Pybrel
