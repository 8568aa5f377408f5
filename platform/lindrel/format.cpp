#include "lindrel/format.h"

#include <cxxabi.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>

namespace Lindrel {
namespace Detail {
namespace {

template <typename... Args>
void AppendChars(std::string& out, Args... args) {
  std::array<char, 32> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), args...);
  out.append(digits.data(), result.ptr);
}

}  // namespace

void AppendSigned(std::string& out, int64_t value) { AppendChars(out, value); }
void AppendUnsigned(std::string& out, uint64_t value) { AppendChars(out, value); }
void AppendFloat(std::string& out, float value) { AppendChars(out, value); }
void AppendFloat(std::string& out, double value) { AppendChars(out, value); }

void AppendAddress(std::string& out, const void* address) {
  out += "0x";
  AppendChars(out, reinterpret_cast<uintptr_t>(address), 16);
}

std::string ASPrintInternal(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  for (size_t mark = format.find('%'); mark != std::string_view::npos; mark = format.find('%')) {
    out += format.substr(0, mark);
    format.remove_prefix(mark + 1);

    size_t number = 0;
    const char* end = std::from_chars(format.data(), format.data() + format.size(), number).ptr;
    if (number >= 1 && number <= args.size()) {
      args.begin()[number - 1].AppendTo(out);
      format.remove_prefix(static_cast<size_t>(end - format.data()));
    } else {
      out += '%';
      format.remove_prefix(format.starts_with('%') ? 1 : 0);
    }
  }
  out += format;
  return out;
}

}  // namespace Detail

std::string TypeName(const std::type_info& type) {
  const std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, nullptr), &std::free);
  return readable ? readable.get() : type.name();
}

}  // namespace Lindrel
