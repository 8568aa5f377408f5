#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "lindrel/format.h"
#include "quelo/value.h"

namespace Quelo::Values {
namespace {

using Lindrel::System::DateTime;

template <typename T>
const T& As(const void* value) {
  return *static_cast<const T*>(value);
}

int32_t ReadEnum(const void* value) {
  int32_t number;
  std::memcpy(&number, value, sizeof number);
  return number;
}

[[noreturn]] void Refuse(std::string_view text, const char* what) {
  throw Lindrel::InvalidArgumentException(Lindrel::Format("\"%1\" is not %2", text, what));
}

// XML Schema lets numbers and booleans carry surrounding white space.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

template <typename T>
T ParseInteger(std::string_view text, const char* what) {
  std::string_view digits = Trim(text);
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  T number{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error == std::errc::result_out_of_range) {
    throw Lindrel::InvalidArgumentException(Lindrel::Format("%1 is out of the range of %2", text, what));
  }
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    Refuse(text, what);
  }
  return number;
}

float ParseFloat(std::string_view text) {
  const std::string_view digits = Trim(text);
  if (digits == "INF") {
    return INFINITY;
  }
  if (digits == "-INF") {
    return -INFINITY;
  }
  if (digits == "NaN") {
    return NAN;
  }
  float number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error == std::errc::result_out_of_range) {
    throw Lindrel::InvalidArgumentException(Lindrel::Format("%1 is out of the range of a float", text));
  }
  // from_chars reads "inf" and "nan" too, which XML Schema spells otherwise.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      !std::isfinite(number)) {
    Refuse(text, "a float");
  }
  return number;
}

bool ParseBoolean(std::string_view text) {
  const std::string_view word = Trim(text);
  if (word == "true" || word == "1") {
    return true;
  }
  if (word == "false" || word == "0") {
    return false;
  }
  Refuse(text, "a boolean");
}

void AppendFloat(std::string& out, float number) {
  if (std::isnan(number)) {
    out += "NaN";
  } else if (std::isinf(number)) {
    out += number < 0 ? "-INF" : "INF";
  } else {
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, result.ptr);
  }
}

void AppendBase64(std::string& out, const Binary& bytes) {
  const size_t start = out.size();
  out.resize(start + 4 * ((bytes.size() + 2) / 3) + 1);
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), bytes.data(),
                                      static_cast<int>(bytes.size()));
  out.resize(start + written);
}

bool IsBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

Binary ParseBase64(std::string_view text) {
  const std::string_view encoded = Trim(text);
  // The decoder takes "=" anywhere and "====" as a byte, so padding is checked here: at most two, last.
  const size_t padding = encoded.ends_with("==") ? 2 : encoded.ends_with('=') ? 1 : 0;
  const std::string_view digits = encoded.substr(0, encoded.size() - padding);
  if (encoded.size() % 4 != 0 || !std::all_of(digits.begin(), digits.end(), &IsBase64Digit)) {
    Refuse(text.substr(0, 40), "Base64");
  }
  Binary bytes(encoded.size() / 4 * 3);
  const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                                      static_cast<int>(encoded.size()));
  if (decoded < 0) {
    Refuse(text.substr(0, 40), "Base64");
  }
  // The decoder counts padding as bytes.
  bytes.resize(static_cast<size_t>(decoded) - padding);
  return bytes;
}

}  // namespace

bool AreEqual(uint64_t kind, const void* a, const void* b) {
  switch (kind) {
    case kKindString:
      return As<std::string>(a) == As<std::string>(b);
    case kKindBoolean:
      return As<bool>(a) == As<bool>(b);
    case kKindInt:
      return As<int32_t>(a) == As<int32_t>(b);
    case kKindLong:
      return As<int64_t>(a) == As<int64_t>(b);
    case kKindFloat:
      return As<float>(a) == As<float>(b);
    case kKindDateTime:
      return As<DateTime>(a).GetUtcTime() == As<DateTime>(b).GetUtcTime();
    case kKindBinary:
      return As<Binary>(a) == As<Binary>(b);
    case kKindEnum:
      return ReadEnum(a) == ReadEnum(b);
    default:
      throw Lindrel::InvalidArgumentException(Lindrel::Format("Kind %1 is not a scalar", kind));
  }
}

void AppendText(std::string& out, uint64_t kind, const void* value, const Type* type) {
  switch (kind) {
    case kKindString:
      out += As<std::string>(value);
      return;
    case kKindBoolean:
      out += As<bool>(value) ? "true" : "false";
      return;
    case kKindInt:
      Lindrel::Detail::AppendSigned(out, As<int32_t>(value));
      return;
    case kKindLong:
      Lindrel::Detail::AppendSigned(out, As<int64_t>(value));
      return;
    case kKindFloat:
      AppendFloat(out, As<float>(value));
      return;
    case kKindDateTime:
      out += As<DateTime>(value).ToString();
      return;
    case kKindBinary:
      AppendBase64(out, As<Binary>(value));
      return;
    case kKindEnum:
      out += static_cast<const EnumType*>(type)->ToText(ReadEnum(value));
      return;
    default:
      throw Lindrel::InvalidArgumentException(Lindrel::Format("Kind %1 is not a scalar", kind));
  }
}

void ParseText(std::string_view text, uint64_t kind, void* value, const Type* type) {
  switch (kind) {
    case kKindString:
      static_cast<std::string*>(value)->assign(text);
      return;
    case kKindBoolean:
      *static_cast<bool*>(value) = ParseBoolean(text);
      return;
    case kKindInt:
      *static_cast<int32_t*>(value) = ParseInteger<int32_t>(text, "an int");
      return;
    case kKindLong:
      *static_cast<int64_t*>(value) = ParseInteger<int64_t>(text, "a long");
      return;
    case kKindFloat:
      *static_cast<float*>(value) = ParseFloat(text);
      return;
    case kKindDateTime: {
      const std::optional<DateTime> time = DateTime::Parse(Trim(text));
      if (!time) {
        Refuse(text, "a date and time");
      }
      *static_cast<DateTime*>(value) = *time;
      return;
    }
    case kKindBinary:
      *static_cast<Binary*>(value) = ParseBase64(text);
      return;
    case kKindEnum: {
      const int32_t number = static_cast<const EnumType*>(type)->FromText(text);
      std::memcpy(value, &number, sizeof number);
      return;
    }
    default:
      throw Lindrel::InvalidArgumentException(Lindrel::Format("Kind %1 is not a scalar", kind));
  }
}

}  // namespace Quelo::Values
