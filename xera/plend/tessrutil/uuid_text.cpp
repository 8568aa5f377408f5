// The text form of object UUIDs.

#include "xeraplend/uuid_text.h"

namespace XeraTessrUtil {
namespace {

// The bytes after which the text has a dash.
constexpr bool DashFollows(size_t byte) { return byte == 3 || byte == 5 || byte == 7 || byte == 9; }

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string FormatUuid(const XeraUuid& uuid) { return uuid.ToString(); }

size_t ParseUuid(std::string_view text, XeraUuid& uuid) {
  uuid = XeraUuid{};
  size_t at = 0;
  for (size_t byte = 0; byte < kUuidBytes; ++byte) {
    // One digit, or two: the second digit is optional.
    const int high = at < text.size() ? HexDigitValue(text[at]) : -1;
    if (high < 0) {
      return byte;
    }
    ++at;
    int value = high;
    const int low = at < text.size() ? HexDigitValue(text[at]) : -1;
    if (low >= 0) {
      value = high * 16 + low;
      ++at;
    }
    uuid.bytes[byte] = static_cast<uint8_t>(value);
    if (DashFollows(byte)) {
      if (at >= text.size() || text[at] != '-') {
        return byte + 1;
      }
      ++at;
    }
  }
  return kUuidBytes;
}

}  // namespace XeraTessrUtil
