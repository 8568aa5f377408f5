/*
 * Appends the text of one value token to a string, with XeraExprConv_FormatValue choosing the form
 * by value type. Plain numbers and IPv4 addresses are taken from the token itself; the other
 * payloads are read through its address. Their size follows from the type or from token.length, so
 * the token must refer to at least that many bytes.
 */
#include "exprconv/value_text.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/uuid.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(uint8_t byte, std::string& text) {
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 0xF];
}

// The longest results, such as u64:18446744073709551615, have 24 characters and fit in the 32
// bytes. A longer format needs a larger buffer, because snprintf returns the full length even when
// it cuts the text.
template <typename... Args>
void AppendFormatted(std::string& text, const char* format, Args... args) {
  char number[32];
  const int length = std::snprintf(number, sizeof number, format, args...);
  text.append(number, static_cast<size_t>(length));
}

// memcpy lets the payload lie at any address, with no alignment needed for a 64-bit read.
uint64_t Payload64(const XeraExprToken& token) {
  uint64_t value;
  std::memcpy(&value, token.value.address, sizeof value);
  return value;
}

void AppendUuid(const uint8_t* bytes, std::string& text) {
  XeraUuid uuid;
  std::memcpy(uuid.bytes, bytes, sizeof uuid.bytes);
  text += uuid.ToString();
}

void AppendString(const XeraExprToken& token, std::string& text) {
  const auto* bytes = static_cast<const uint8_t*>(token.value.address);
  // A length of 3 stands for two characters and the NUL. The check for 0 keeps the subtraction
  // from wrapping around.
  const uint32_t length = token.length > 0 ? token.length - 1 : 0;  // Up to the terminating NUL.
  text += '"';
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte < 0x20 || byte > 0x7E) {
      // Exactly two digits follow, so a plain digit after the escaped byte stays separate: a
      // newline and a 1 become \x0a1.
      text += "\\x";
      AppendHex(byte, text);
    } else {
      text += static_cast<char>(byte);
    }
  }
  text += '"';
}

void AppendBytes(const XeraExprToken& token, std::string& text) {
  const auto* bytes = static_cast<const uint8_t*>(token.value.address);
  text += "bytes:";
  for (uint32_t i = 0; i < token.length; ++i) {
    AppendHex(bytes[i], text);
  }
}

void AppendUuids(const XeraExprToken& token, std::string& text) {
  const auto* bytes = static_cast<const uint8_t*>(token.value.address);
  // 32 bytes make two UUIDs; a remainder shorter than one UUID is not printed.
  const uint32_t count = token.length / sizeof(XeraUuid);
  text += "uuids:";
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      text += '/';
    }
    AppendUuid(bytes + i * sizeof(XeraUuid), text);
  }
}

void AppendIPv4(const XeraExprToken& token, std::string& text) {
  uint8_t bytes[4];
  std::memcpy(bytes, &token.value.u32, sizeof bytes);  // The address bytes in network order.
  AppendFormatted(text, "ipv4:%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

void AppendIPv6(const XeraExprToken& token, std::string& text) {
  // INET6_ADDRSTRLEN covers the longest spelling together with its NUL.
  char address[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, token.value.address, address, sizeof address);
  text += "ipv6:";
  text += address;
}

}  // namespace

bool XeraExprConv_FormatValue(const XeraExprToken& token, std::string& text) {
  // Nothing has been appended at this point or in the default branch below, which keeps `text`
  // unchanged whenever the result is false.
  if (token.type != TokenValue) {
    return false;
  }
  switch (token.ValueType()) {
    case XeraExprValueType::kUint64:
      AppendFormatted(text, "u64:%" PRIu64, token.value.u64);
      return true;
    case XeraExprValueType::kInt64:
      AppendFormatted(text, "i64:%" PRId64, static_cast<int64_t>(token.value.u64));
      return true;
    case XeraExprValueType::kUint32:
      AppendFormatted(text, "%" PRIu32, token.value.u32);
      return true;
    case XeraExprValueType::kInt32:
      AppendFormatted(text, "i32:%" PRId32, static_cast<int32_t>(token.value.u32));
      return true;
    case XeraExprValueType::kSymbol:
      AppendFormatted(text, "sym:%" PRIu32, token.value.u32);
      return true;
    case XeraExprValueType::kUpitPba:
      AppendFormatted(text, "pba:%" PRIu64, Payload64(token));
      return true;
    case XeraExprValueType::kUuid:
      text += "uuid:";
      AppendUuid(static_cast<const uint8_t*>(token.value.address), text);
      return true;
    case XeraExprValueType::kUuidArray:
      AppendUuids(token, text);
      return true;
    case XeraExprValueType::kString:
      AppendString(token, text);
      return true;
    case XeraExprValueType::kUint8Array:
      AppendBytes(token, text);
      return true;
    case XeraExprValueType::kIPv4Addr:
      AppendIPv4(token, text);
      return true;
    case XeraExprValueType::kIPv6Addr:
      AppendIPv6(token, text);
      return true;
    default:
      return false;
  }
}
