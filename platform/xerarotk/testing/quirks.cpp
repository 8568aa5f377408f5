// A conversion library that answers by the profile's first characters, with what the real one never does:
//
//   <none/>       success without a text
//   <failed>TEXT  a failure that hands TEXT out all the same
//   <ok>TEXT      success with TEXT
//
// Anything else fails with NUK_BAD_PARAM. Built once with both entry points and once with the policy filter's
// alone.

#include <cstdlib>
#include <cstring>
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

NUK_ReturnStatus Answer(const char* text, uint32_t length, char** output, uint32_t* outputLength) {
  *output = nullptr;
  const std::string_view profile(text, length);
  constexpr std::string_view kNone = "<none/>";
  constexpr std::string_view kFailed = "<failed>";
  constexpr std::string_view kOk = "<ok>";
  if (profile == kNone) {
    return NUK_OK;
  }
  if (profile.starts_with(kFailed)) {
    return HandOut(profile.substr(kFailed.size()), NUK_FAILURE, output, outputLength);
  }
  if (profile.starts_with(kOk)) {
    return HandOut(profile.substr(kOk.size()), NUK_OK, output, outputLength);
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
