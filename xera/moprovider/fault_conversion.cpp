#include "fault_conversion.h"

#include <Python.h>
#include <cxxabi.h>

#include "entry_point.h"
#include "pybrel/fault.h"

namespace Xera::MoProvider {

void ConvertMethodFaultException(const Quelo::MethodFault::Exception& failure) {
  Pybrel_SetFault(failure.GetFault(), failure.Where());
}

void ConvertLindrelException(const Lindrel::Exception& failure) {
  Pybrel_SetFault(Pybrel::MakeRuntimeFault(Pybrel::DescribeException(failure)), failure.Where());
}

void ConvertStdException(const std::exception& failure) {
  Pybrel_SetFault(Pybrel::MakeRuntimeFault(Pybrel::DescribeException(failure)), nullptr);
}

void ConvertException(const std::exception_ptr& failure) {
  // A Python error that is pending already (a conversion's, say) tells more than what it caused.
  const bool pending = PyErr_Occurred() != nullptr;
  try {
    std::rethrow_exception(failure);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const Quelo::MethodFault::Exception& fault) {
    ConvertMethodFaultException(fault);
  } catch (const Lindrel::Exception& runtime) {
    if (!pending) {
      ConvertLindrelException(runtime);
    }
  } catch (const std::exception& other) {
    if (!pending) {
      ConvertStdException(other);
    }
  } catch (...) {
    if (!pending) {
      Pybrel_SetFault(Pybrel::MakeRuntimeFault("unknown exception"), nullptr);
    }
  }
}

}  // namespace Xera::MoProvider
