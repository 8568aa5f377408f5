#pragma once

// What the runtime knows of each C++ value type: the kind that its type record carries, and its type.
// Generic code moves values as (kind, pointer) pairs; an enumeration value travels as `int32_t`.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lindrel/date_time.h"
#include "quelo/types.h"

namespace Quelo {

using Binary = std::vector<uint8_t>;

template <typename T, typename = void>
struct ValueTraits;

template <>
struct ValueTraits<std::string> {
  static constexpr uint64_t kKind = kKindString;
  static const TypeInfo& Info() { return gStringTypeInfo; }
};
template <>
struct ValueTraits<bool> {
  static constexpr uint64_t kKind = kKindBoolean;
  static const TypeInfo& Info() { return gBoolTypeInfo; }
};
template <>
struct ValueTraits<int32_t> {
  static constexpr uint64_t kKind = kKindInt;
  static const TypeInfo& Info() { return gIntTypeInfo; }
};
template <>
struct ValueTraits<int64_t> {
  static constexpr uint64_t kKind = kKindLong;
  static const TypeInfo& Info() { return gLongTypeInfo; }
};
template <>
struct ValueTraits<float> {
  static constexpr uint64_t kKind = kKindFloat;
  static const TypeInfo& Info() { return gFloatTypeInfo; }
};
template <>
struct ValueTraits<Lindrel::System::DateTime> {
  static constexpr uint64_t kKind = kKindDateTime;
  static const TypeInfo& Info() { return gDateTimeTypeInfo; }
};
template <>
struct ValueTraits<Binary> {
  static constexpr uint64_t kKind = kKindBinary;
  static const TypeInfo& Info() { return gBinaryTypeInfo; }
};
template <typename E>
struct ValueTraits<E, std::enable_if_t<std::is_enum_v<E>>> {
  static_assert(sizeof(E) == sizeof(int32_t));
  static constexpr uint64_t kKind = kKindEnum;
};

// The registered type of a value type.
template <typename T>
const Type* TypeOfValue() {
  if constexpr (std::is_enum_v<T>) {
    return GetEnumType<T>();
  } else {
    return ResolveType(&ValueTraits<T>::Info());
  }
}

// Room for one scalar of any kind, for code that moves values whose kind it learns at run time.
struct ScalarValue {
  std::string text;
  bool flag = false;
  int32_t number = 0;  // ints and enumerations
  int64_t wide = 0;
  float real = 0;
  Lindrel::System::DateTime time;
  Binary bytes;

  void* Address(uint64_t kind) {
    switch (kind) {
      case kKindString:
        return &text;
      case kKindBoolean:
        return &flag;
      case kKindLong:
        return &wide;
      case kKindFloat:
        return &real;
      case kKindDateTime:
        return &time;
      case kKindBinary:
        return &bytes;
      default:
        return &number;
    }
  }
};

// Scalars by kind, for generic code. `value` points at the kind's C++ type; `type` is needed for
// enumerations only.
namespace Values {

XERA_EXPORT bool AreEqual(uint64_t kind, const void* a, const void* b);

// The text of a value as SOAP and the text form show it: "true", "12", "2024-02-29T13:05:09Z",
// Base64 for bytes, the value text for an enumeration.
XERA_EXPORT void AppendText(std::string& out, uint64_t kind, const void* value, const Type* type);

// Reads a value from its text. Throws `Lindrel::InvalidArgumentException` that says what was wrong,
// for example a number out of range.
XERA_EXPORT void ParseText(std::string_view text, uint64_t kind, void* value, const Type* type);

}  // namespace Values

}  // namespace Quelo
