#include "quelo/localizable_message.h"

#include "type_map.h"

namespace Quelo {

constexpr const char* kIxdal0 = "ixdal.version.version0";

const TypeInfo gIxdalKeyAnyValueTypeInfo = {kKindData, "ixdal.KeyAnyValue", "KeyAnyValue", kIxdal0};
const TypeInfo gIxdalLocalizableMessageTypeInfo = {kKindData, "ixdal.LocalizableMessage",
                                                   "LocalizableMessage", kIxdal0};

namespace {

const FieldInfo kKeyAnyValueFields[] = {{"key", nullptr, 0, &gStringTypeInfo, 0, kIxdal0},
                                        {"value", nullptr, 0, &gAnyTypeInfo, 0, kIxdal0},
                                        {nullptr, nullptr, 0, nullptr, kFlagsEndOfList, nullptr}};

FieldSlot SlotOfKeyAnyValue(KeyAnyValue& self, int index) {
  switch (index) {
    case 0:
      return MakeSlot(self.key);
    case 1:
      return MakeSlot(self.value);
    default:
      return {};
  }
}

const FieldInfo kLocalizableMessageFields[] = {
    {"key", nullptr, 0, &gStringTypeInfo, 0, kIxdal0},
    {"arg", nullptr, 0, &gIxdalKeyAnyValueTypeInfo, kFlagArray | kFlagOptional, kIxdal0},
    {"message", nullptr, 0, &gStringTypeInfo, kFlagOptional, kIxdal0},
    {nullptr, nullptr, 0, nullptr, kFlagsEndOfList, nullptr}};

FieldSlot SlotOfLocalizableMessage(LocalizableMessage& self, int index) {
  switch (index) {
    case 0:
      return MakeSlot(self.key);
    case 1:
      return MakeSlot(self.arg);
    case 2:
      return MakeSlot(self.message);
    default:
      return {};
  }
}

using ReflectKeyAnyValue = Reflect<KeyAnyValue, &SlotOfKeyAnyValue>;
using ReflectLocalizableMessage = Reflect<LocalizableMessage, &SlotOfLocalizableMessage>;

}  // namespace

namespace Detail {

const DataTypeInfo kKeyAnyValueInfo = {
    &gIxdalKeyAnyValueTypeInfo,    &gIxdalDynamicDataTypeInfo,         kKeyAnyValueFields,
    &ReflectKeyAnyValue::Get,      &ReflectKeyAnyValue::GetPtr,        &ReflectKeyAnyValue::Set,
    &ReflectKeyAnyValue::Swap,     &ReflectKeyAnyValue::IsSet,         &ReflectKeyAnyValue::Clear,
    &Factory<KeyAnyValue>::Create, &Factory<KeyAnyValue>::CreateArray, 0};

const DataTypeInfo kLocalizableMessageInfo = {&gIxdalLocalizableMessageTypeInfo,
                                              &gIxdalDynamicDataTypeInfo,
                                              kLocalizableMessageFields,
                                              &ReflectLocalizableMessage::Get,
                                              &ReflectLocalizableMessage::GetPtr,
                                              &ReflectLocalizableMessage::Set,
                                              &ReflectLocalizableMessage::Swap,
                                              &ReflectLocalizableMessage::IsSet,
                                              &ReflectLocalizableMessage::Clear,
                                              &Factory<LocalizableMessage>::Create,
                                              &Factory<LocalizableMessage>::CreateArray,
                                              0};

}  // namespace Detail

KeyAnyValue::KeyAnyValue() = default;
KeyAnyValue::KeyAnyValue(const KeyAnyValue& other)
    : Lindrel::Object(other), DynamicData(other), key(other.key), value(CopyMember(other.value)) {}
KeyAnyValue::~KeyAnyValue() = default;
DataType* KeyAnyValue::_GetDataType() const { return GetDoType<KeyAnyValue>(); }
Any* KeyAnyValue::_Clone() const { return new KeyAnyValue(*this); }

LocalizableMessage::LocalizableMessage() = default;
LocalizableMessage::LocalizableMessage(const LocalizableMessage& other)
    : Lindrel::Object(other),
      DynamicData(other),
      key(other.key),
      arg(CopyMember(other.arg)),
      message(other.message) {}
LocalizableMessage::~LocalizableMessage() = default;
DataType* LocalizableMessage::_GetDataType() const { return GetDoType<LocalizableMessage>(); }
Any* LocalizableMessage::_Clone() const { return new LocalizableMessage(*this); }
DataArray<KeyAnyValue>* LocalizableMessage::GetArg() { return GetOrCreateArray(arg); }

template <>
DataType* GetDoType<KeyAnyValue>() {
  return static_cast<DataType*>(ResolveType(&gIxdalKeyAnyValueTypeInfo));
}
template <>
DataType* GetDoType<LocalizableMessage>() {
  return static_cast<DataType*>(ResolveType(&gIxdalLocalizableMessageTypeInfo));
}

template class QUELO_EXPORT_INSTANCE DataArray<KeyAnyValue>;
template class QUELO_EXPORT_INSTANCE DataArray<LocalizableMessage>;

}  // namespace Quelo
