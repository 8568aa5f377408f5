#include <array>
#include <cstdint>

#include "lindrel/xml.h"

namespace Lindrel::Xml {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr size_t kAsciiSize = 0x80;

// What stands for each ASCII character; empty where it stands for itself.
constexpr auto kAsciiEscapes = [] {
  std::array<std::string_view, kAsciiSize> escapes{};
  for (size_t code = 0; code < kAsciiSize; ++code) {
    escapes[code] = code < ' ' ? kReplacementCharacter : "";
  }
  // A parser folds literal line ends, and turns white space in attribute values into blanks.
  escapes['\t'] = "&#9;";
  escapes['\n'] = "&#10;";
  escapes['\r'] = "&#13;";
  escapes['&'] = "&amp;";
  escapes['<'] = "&lt;";
  escapes['>'] = "&gt;";
  escapes['"'] = "&quot;";
  escapes['\''] = "&#39;";
  return escapes;
}();

// The length of the multi-byte UTF-8 sequence that starts `text`; 0 unless it is an XML character.
size_t SequenceLength(std::string_view text) {
  constexpr std::array<uint32_t, 5> kSmallestOfLength = {0, 0, 0x80, 0x800, 0x10000};
  const auto lead = static_cast<uint8_t>(text.front());
  const auto length = static_cast<size_t>(__builtin_clz(~(uint32_t{lead} << 24U)));
  if (length < 2 || length >= kSmallestOfLength.size() || length > text.size()) {
    return 0;
  }
  uint32_t code = lead & (0x7FU >> length);
  for (const char next : text.substr(1, length - 1)) {
    if ((static_cast<uint8_t>(next) & 0xC0U) != 0x80U) {
      return 0;
    }
    code = code << 6U | (static_cast<uint8_t>(next) & 0x3FU);
  }
  const bool allowed =
      code < 0xD800 || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
  return allowed && code >= kSmallestOfLength[length] ? length : 0;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  size_t copied = 0;
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<uint8_t>(text[at]);
    const bool ascii = byte < kAsciiSize;
    const size_t plain = ascii ? (kAsciiEscapes[byte].empty() ? 1 : 0) : SequenceLength(text.substr(at));
    if (plain > 0) {
      at += plain;
      continue;
    }
    out += text.substr(copied, at - copied);
    out += ascii ? kAsciiEscapes[byte] : kReplacementCharacter;
    copied = ++at;
  }
  out += text.substr(copied);
}

std::string Escape(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

}  // namespace Lindrel::Xml
