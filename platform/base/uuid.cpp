#include "base/uuid.h"

#include <charconv>
#include <random>

namespace {

constexpr size_t kTextLength = 36;

bool HyphenPrecedes(size_t byte) { return byte == 4 || byte == 6 || byte == 8 || byte == 10; }

}  // namespace

std::optional<XeraUuid> XeraUuid::Parse(std::string_view text) {
  if (text.size() != kTextLength) {
    return std::nullopt;
  }
  XeraUuid uuid{};
  const char* next = text.data();
  for (size_t i = 0; i < sizeof uuid.bytes; ++i, next += 2) {
    if (HyphenPrecedes(i) && *next++ != '-') {
      return std::nullopt;
    }
    if (std::from_chars(next, next + 2, uuid.bytes[i], 16).ptr != next + 2) {
      return std::nullopt;
    }
  }
  return uuid;
}

XeraUuid XeraUuid::Random() {
  std::random_device source;
  const uint32_t words[] = {source(), source(), source(), source()};
  XeraUuid uuid;
  std::memcpy(uuid.bytes, words, sizeof uuid.bytes);
  return uuid;
}

std::string XeraUuid::ToString() const {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(kTextLength);
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (HyphenPrecedes(i)) {
      text += '-';
    }
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}
