#pragma once

// The five conversion functions of an enumeration, written once for every enumeration class.

#include <memory>

#include "lindrel/format.h"
#include "quelo/array.h"
#include "quelo/primitive.h"

namespace Quelo {

// Throws `Lindrel::InvalidArgumentException` where an enumeration conversion is given no value.
[[noreturn]] XERA_EXPORT void ThrowNoEnumValue(const EnumType* type);

template <typename E>
struct EnumOps {
  static int32_t Unbox(const Any* value) {
    if (value == nullptr) {
      ThrowNoEnumValue(GetEnumType<E>());
    }
    return static_cast<int32_t>(Lindrel::NarrowToType<const Primitive<E>>(value)->GetValue());
  }

  static Any* Box(int32_t value) { return new Primitive<E>(static_cast<E>(value)); }

  static void ToStringArray(const Any* value, const EnumType* type, Lindrel::Ref<Any>& out) {
    if (value == nullptr) {
      ThrowNoEnumValue(type);
    }
    const auto* values = Lindrel::NarrowToType<const Array<E>>(value);
    Lindrel::Ref<Array<std::string>> texts(
        new Array<std::string>(std::vector<std::string>(values->GetSize())));
    out = texts.Get();
    for (size_t i = 0; i < values->GetSize(); ++i) {
      texts->GetValues()[i] = type->ToText(static_cast<int32_t>(values->GetValues()[i]));
    }
  }

  // A new array with count 0; nothing is left behind when a text is no value.
  static Any* FromStringArray(const Array<std::string>* texts, const EnumType* type) {
    if (texts == nullptr) {
      ThrowNoEnumValue(type);
    }
    auto values = std::make_unique<Array<E>>();
    for (const std::string& text : texts->GetValues()) {
      values->Append(static_cast<E>(type->FromText(text)));
    }
    return values.release();
  }

  static Any* CreateArray() { return new Array<E>(); }

  static constexpr EnumFuncs kFuncs = {&Unbox, &Box, &ToStringArray, &FromStringArray, &CreateArray};
};

}  // namespace Quelo
