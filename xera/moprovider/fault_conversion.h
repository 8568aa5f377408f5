#pragma once

// Failures at the module's Python boundary. With the interpreter lock held; each sets the pending
// Python error.

#include <exception>

#include "lindrel/exception.h"
#include "quelo/method_fault.h"

namespace Xera::MoProvider {

// The fault itself, with the back-trace captured when it was thrown. Replaces a pending error.
void ConvertMethodFaultException(const Quelo::MethodFault::Exception& failure);
// A `Quelo::RuntimeFault` "<class>: <description>" with the exception's back-trace.
void ConvertLindrelException(const Lindrel::Exception& failure);
// A `Quelo::RuntimeFault` "<class>: <what>", without back-trace; in practice the storage-control
// library's exceptions.
void ConvertStdException(const std::exception& failure);

}  // namespace Xera::MoProvider
