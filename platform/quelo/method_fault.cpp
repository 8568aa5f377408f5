#include "quelo/method_fault.h"

#include "lindrel/format.h"
#include "pendra/log.h"

namespace Quelo {

template <>
DataType* GetDoType<MethodFault>() {
  return static_cast<DataType*>(ResolveType(&gIxdalMethodFaultTypeInfo));
}

MethodFault::Exception::Exception(const MethodFault* fault)
    : Lindrel::Exception(Lindrel::Format("Fault cause: %1\n", fault->_GetType()->GetName())),
      fault_(const_cast<MethodFault*>(fault)) {}

MethodFault::Exception::~Exception() = default;

DataType* MethodFault::_GetDataType() const { return GetDoType<MethodFault>(); }

void MethodFault::ThrowInternal() const { throw Exception(this); }

void MethodFault::Throw() const {
  ThrowInternal();
  Panic("NOT_REACHED %s:%d\n", "kiv/lib/public/quelo/MethodFault", 161);
}

Lindrel::Exception* MethodFault::CreateException() const { return new Exception(this); }

}  // namespace Quelo
