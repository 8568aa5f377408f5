/*
 * Describes RuntimeFault to the reflection runtime and turns other C++ exceptions into it. The
 * data info ties the type's names to its base type, its field table and the accessors generated
 * from one slot function, and GetDoType resolves the registered type from the same type info.
 */
#include "quelo/runtime_fault.h"

#include "lindrel/exception.h"
#include "type_map.h"

namespace Quelo {

const TypeInfo gIxdalRuntimeFaultTypeInfo = {kKindFault, "ixdal.RuntimeFault", "RuntimeFault",
                                             "ixdal.version.version0"};

namespace {

// Position in this table is the field index that SlotOfRuntimeFault receives, so message must stay
// at 0 in both. The nameless entry flagged kFlagsEndOfList ends the list.
const FieldInfo kRuntimeFaultFields[] = {
    {"message", nullptr, 0, &gStringTypeInfo, 0, "ixdal.version.version0"},
    {nullptr, nullptr, 0, nullptr, kFlagsEndOfList, nullptr}};

FieldSlot SlotOfRuntimeFault(RuntimeFault& self, int index) {
  return index == 0 ? MakeSlot(self.message) : FieldSlot{};
}

using ReflectRuntimeFault = Reflect<RuntimeFault, &SlotOfRuntimeFault>;

}  // namespace

namespace Detail {

const DataTypeInfo kRuntimeFaultInfo = {
    &gIxdalRuntimeFaultTypeInfo,    &gIxdalMethodFaultTypeInfo,          kRuntimeFaultFields,
    &ReflectRuntimeFault::Get,      &ReflectRuntimeFault::GetPtr,        &ReflectRuntimeFault::Set,
    &ReflectRuntimeFault::Swap,     &ReflectRuntimeFault::IsSet,         &ReflectRuntimeFault::Clear,
    &Factory<RuntimeFault>::Create, &Factory<RuntimeFault>::CreateArray, 0};

}  // namespace Detail

template <>
DataType* GetDoType<RuntimeFault>() {
  return static_cast<DataType*>(ResolveType(&gIxdalRuntimeFaultTypeInfo));
}

template class QUELO_EXPORT_INSTANCE DataArray<RuntimeFault>;

DataType* RuntimeFault::_GetDataType() const { return GetDoType<RuntimeFault>(); }

void RuntimeFault::ThrowInternal() const { throw Exception(this); }

Lindrel::Exception* RuntimeFault::CreateException() const { return new Exception(this); }

// Rethrowing is how the type behind an exception_ptr is found, so failure must not be null. A
// thrown value outside both exception families still yields a fault, with a fixed text.
Lindrel::Ref<RuntimeFault> RuntimeFaultOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Lindrel::Exception& exception) {
    return Lindrel::MakeRef<RuntimeFault>(exception.GetMessage());
  } catch (const std::exception& exception) {
    return Lindrel::MakeRef<RuntimeFault>(exception.what());
  } catch (...) {
    return Lindrel::MakeRef<RuntimeFault>("unknown exception");
  }
}

}  // namespace Quelo
