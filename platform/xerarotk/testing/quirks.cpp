// A conversion library that answers by the profile's first characters, with what the real one never does:
//
//   <none/>       success without a text
//   <failed>TEXT  a failure that hands TEXT out all the same
//   <ok>TEXT      success with TEXT
//   <hex>DIGITS   success with the bytes that the hexadecimal DIGITS spell, valid UTF-8 or not
//
// Anything else fails with NUK_BAD_PARAM. Built once with both entry points and once with the policy filter's
// alone.

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "xerarotk/xerarotk.h"

namespace {

NUK_ReturnStatus HandOut(std::string_view text, NUK_ReturnStatus status, char** output,
                         uint32_t* outputLength) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) {
    return NUK_NO_MEMORY;
  }
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  *output = copy;
  *outputLength = static_cast<uint32_t>(text.size());
  return status;
}

// The bytes that pairs of hexadecimal digits spell; false for anything else.
bool Unhex(std::string_view digits, std::string* bytes) {
  if (digits.size() % 2 != 0) {
    return false;
  }
  for (size_t at = 0; at < digits.size(); at += 2) {
    const char* pair = digits.data() + at;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(pair, pair + 2, value, 16);
    if (error != std::errc{} || end != pair + 2) {
      return false;
    }
    bytes->push_back(static_cast<char>(value));
  }
  return true;
}

NUK_ReturnStatus Answer(const char* text, uint32_t length, char** output, uint32_t* outputLength) {
  *output = nullptr;
  const std::string_view profile(text, length);
  constexpr std::string_view kNone = "<none/>";
  constexpr std::string_view kFailed = "<failed>";
  constexpr std::string_view kOk = "<ok>";
  constexpr std::string_view kHex = "<hex>";
  if (profile == kNone) {
    return NUK_OK;
  }
  if (profile.starts_with(kFailed)) {
    return HandOut(profile.substr(kFailed.size()), NUK_FAILURE, output, outputLength);
  }
  if (profile.starts_with(kOk)) {
    return HandOut(profile.substr(kOk.size()), NUK_OK, output, outputLength);
  }
  if (std::string bytes; profile.starts_with(kHex) && Unhex(profile.substr(kHex.size()), &bytes)) {
    return HandOut(bytes, NUK_OK, output, outputLength);
  }
  return NUK_BAD_PARAM;
}

}  // namespace

#ifndef XERAROTK_QUIRKS_FILTER_ONLY
NUK_ReturnStatus XERA_ROTKToXeraExpressionString(const char* text, uint32_t length, char** output,
                                                 uint32_t* outputLength) {
  return Answer(text, length, output, outputLength);
}
#endif

NUK_ReturnStatus XERA_ROTKToXeraPolicyFilter(const char* text, uint32_t length, char** output,
                                             uint32_t* outputLength) {
  return Answer(text, length, output, outputLength);
}
