#pragma once

// The faults of the runtime itself, which any call may raise whatever it declares.

#include <string>

#include "quelo/method_fault.h"

namespace Quelo {

// A failure that is no declared fault: an exception of the serving code, an error of a bridge.
class XERA_EXPORT RuntimeFault : public MethodFault {
 public:
  RuntimeFault() = default;
  explicit RuntimeFault(std::string text) : message(std::move(text)) {}
  RuntimeFault(const RuntimeFault&) = default;

  DataType* _GetDataType() const override;
  Any* _Clone() const override { return new RuntimeFault(*this); }

  using Exception = FaultException<RuntimeFault, MethodFault::Exception>;
  void ThrowInternal() const override;
  Lindrel::Exception* CreateException() const override;

  std::string message;
};

template <>
XERA_EXPORT DataType* GetDoType<RuntimeFault>();

extern template class QUELO_EXPORT_INSTANCE DataArray<RuntimeFault>;

XERA_EXPORT extern const TypeInfo gIxdalRuntimeFaultTypeInfo;

// A new runtime fault with the text of `failure`: a `Lindrel::Exception`'s message, a standard
// exception's `what()`, or "unknown exception".
XERA_EXPORT Lindrel::Ref<RuntimeFault> RuntimeFaultOf(const std::exception_ptr& failure);

}  // namespace Quelo
