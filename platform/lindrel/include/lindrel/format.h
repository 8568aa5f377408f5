#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "lindrel/ref.h"

namespace Lindrel {
namespace Detail {

XERA_EXPORT void AppendSigned(std::string& out, int64_t value);
XERA_EXPORT void AppendUnsigned(std::string& out, uint64_t value);
XERA_EXPORT void AppendFloat(std::string& out, float value);
XERA_EXPORT void AppendFloat(std::string& out, double value);
XERA_EXPORT void AppendAddress(std::string& out, const void* address);

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <typename T>
inline constexpr bool kIsRef = false;
template <typename T>
inline constexpr bool kIsRef<Ref<T>> = true;

template <typename T>
void Append(std::string& out, const T& value);

template <typename T>
void AppendPointee(std::string& out, const T* pointer) {
  if (pointer == nullptr) {
    out += "(null)";
  } else if constexpr (std::is_same_v<T, char>) {
    out += pointer;
  } else if constexpr (std::is_class_v<T>) {
    Append(out, *pointer);
  } else {
    AppendAddress(out, pointer);
  }
}

template <typename T>
void AppendScalar(std::string& out, T value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    out += value;
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendFloat(out, value);
  } else if constexpr (std::is_signed_v<T>) {
    AppendSigned(out, value);
  } else {
    AppendUnsigned(out, value);
  }
}

template <typename T>
void Append(std::string& out, const T& value) {
  if constexpr (std::is_arithmetic_v<T>) {
    AppendScalar(out, value);
  } else if constexpr (std::is_enum_v<T>) {
    AppendScalar(out, static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_pointer_v<T>) {
    AppendPointee(out, value);
  } else if constexpr (kIsRef<T>) {
    AppendPointee(out, value.Get());
  } else if constexpr (kIsOptional<T>) {
    value.has_value() ? Append(out, *value) : Append(out, "<unset>");
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (std::is_base_of_v<std::exception, T>) {
    out += value.what();
  } else {
    out += value.ToString();
  }
}

// A borrowed argument that is rendered only when a placeholder asks for it.
class FormatArg {
 public:
  template <typename T>
  explicit FormatArg(const T& value)
      : value_(&value),
        append_([](std::string& out, const void* erased) { Append(out, *static_cast<const T*>(erased)); }) {}

  void AppendTo(std::string& out) const { append_(out, value_); }

 private:
  const void* value_;
  void (*append_)(std::string& out, const void* value);
};

XERA_EXPORT std::string ASPrintInternal(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace Detail

// Replaces "%1", "%2", ... by the arguments and "%%" by "%". A placeholder without an argument
// stays as it is, and the text of an argument is never scanned for placeholders.
//
// Arguments: texts, numbers, booleans ("true"), enumerations (their number), exceptions (`what()`),
// anything with a `ToString()` member, and pointers, `Ref`s ("(null)") and optionals ("<unset>") of these.
template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return Detail::ASPrintInternal(format, {Detail::FormatArg(args)...});
}

// The name of a class as it is written in source code.
XERA_EXPORT std::string TypeName(const std::type_info& type);

}  // namespace Lindrel
