#pragma once

// The runtime's message types, which faults carry: a message by its key, with named arguments of any
// type and, optionally, its text in the server's language.

#include <string>

#include "lindrel/optional.h"
#include "quelo/dynamic_data.h"

namespace Quelo {

// A named value of any type.
class XERA_EXPORT KeyAnyValue : public DynamicData {
 public:
  KeyAnyValue();
  KeyAnyValue(const KeyAnyValue& other);
  KeyAnyValue& operator=(const KeyAnyValue&) = delete;
  ~KeyAnyValue() override;

  DataType* _GetDataType() const override;
  Any* _Clone() const override;

  std::string key;
  Lindrel::Ref<Any> value;
};

class XERA_EXPORT LocalizableMessage : public DynamicData {
 public:
  LocalizableMessage();
  LocalizableMessage(const LocalizableMessage& other);
  LocalizableMessage& operator=(const LocalizableMessage&) = delete;
  ~LocalizableMessage() override;

  DataType* _GetDataType() const override;
  Any* _Clone() const override;

  // The array, made empty on first use; never null.
  DataArray<KeyAnyValue>* GetArg();

  std::string key;
  Lindrel::Ref<DataArray<KeyAnyValue>> arg;
  Lindrel::Optional<std::string> message;
};

template <>
XERA_EXPORT DataType* GetDoType<KeyAnyValue>();
template <>
XERA_EXPORT DataType* GetDoType<LocalizableMessage>();

extern template class QUELO_EXPORT_INSTANCE DataArray<KeyAnyValue>;
extern template class QUELO_EXPORT_INSTANCE DataArray<LocalizableMessage>;

XERA_EXPORT extern const TypeInfo gIxdalKeyAnyValueTypeInfo;
XERA_EXPORT extern const TypeInfo gIxdalLocalizableMessageTypeInfo;

}  // namespace Quelo
