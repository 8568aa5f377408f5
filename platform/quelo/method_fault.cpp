#include "quelo/method_fault.h"

#include "lindrel/format.h"
#include "pendra/log.h"
#include "type_map.h"

namespace Quelo {
namespace {

const FieldInfo kMethodFaultFields[] = {
    {"faultMessage", nullptr, 0, &gIxdalLocalizableMessageTypeInfo, kFlagArray | kFlagOptional,
     "ixdal.version.version0"},
    {"faultCause", nullptr, 0, &gIxdalMethodFaultTypeInfo, kFlagOptional, "ixdal.version.version0"},
    {nullptr, nullptr, 0, nullptr, kFlagsEndOfList, nullptr}};

FieldSlot SlotOfMethodFault(MethodFault& self, int index) {
  switch (index) {
    case 0:
      return MakeSlot(self.faultMessage);
    case 1:
      return MakeSlot(self.faultCause);
    default:
      return FieldSlot{};
  }
}

using ReflectMethodFault = Reflect<MethodFault, &SlotOfMethodFault>;

}  // namespace

namespace Detail {

const DataTypeInfo kMethodFaultInfo = {
    &gIxdalMethodFaultTypeInfo,    &gIxdalDynamicDataTypeInfo,         kMethodFaultFields,
    &ReflectMethodFault::Get,      &ReflectMethodFault::GetPtr,        &ReflectMethodFault::Set,
    &ReflectMethodFault::Swap,     &ReflectMethodFault::IsSet,         &ReflectMethodFault::Clear,
    &Factory<MethodFault>::Create, &Factory<MethodFault>::CreateArray, 0};

}  // namespace Detail

MethodFault::MethodFault() = default;
MethodFault::MethodFault(const MethodFault& other)
    : Lindrel::Object(other),
      DynamicData(other),
      faultMessage(CopyMember(other.faultMessage)),
      faultCause(CopyMember(other.faultCause)) {}
MethodFault::~MethodFault() = default;

DataArray<LocalizableMessage>* MethodFault::GetFaultMessage() { return GetOrCreateArray(faultMessage); }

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
