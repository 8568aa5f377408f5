// The entry points: check the arguments, read the profile, and hand its text out on the standard heap.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/faults.h"
#include "profile.h"
#include "xerarotk/xerarotk.h"

namespace {

using Render = std::string (*)(const Rotk::Profile&);

// A failing fault point fails the conversion with the point's code.
NUK_ReturnStatus Convert(const char* point, Render render, const char* text, uint32_t length, char** output,
                         uint32_t* outputLength) {
  if (output != nullptr) {
    *output = nullptr;
  }
  if (text == nullptr || output == nullptr || outputLength == nullptr) {
    return NUK_BAD_PARAM;
  }
  try {
    if (const uint32_t code = Platform::Faults::Pass(point); code != 0) {
      return code;
    }
    const std::string result = render(Rotk::ReadProfile({text, length}));
    if (result.size() >= UINT32_MAX) {
      return NUK_BAD_PARAM;  // Its length would not fit the out-argument.
    }
    char* copy = static_cast<char*>(std::malloc(result.size() + 1));
    if (copy == nullptr) {
      return NUK_NO_MEMORY;
    }
    std::memcpy(copy, result.c_str(), result.size() + 1);
    *output = copy;
    *outputLength = static_cast<uint32_t>(result.size());
    return NUK_OK;
  } catch (const Rotk::ProfileError&) {
    return NUK_BAD_PARAM;
  } catch (const std::bad_alloc&) {
    return NUK_NO_MEMORY;
  } catch (const std::exception&) {
    return NUK_FAILURE;  // Nothing else is thrown; no exception leaves a C entry point all the same.
  }
}

}  // namespace

NUK_ReturnStatus XERA_ROTKToXeraExpressionString(const char* text, uint32_t length, char** output,
                                                 uint32_t* outputLength) {
  return Convert("xerarotk.ROTKToXeraExpressionString", Rotk::ExpressionText, text, length, output,
                 outputLength);
}

NUK_ReturnStatus XERA_ROTKToXeraPolicyFilter(const char* text, uint32_t length, char** output,
                                             uint32_t* outputLength) {
  return Convert("xerarotk.ROTKToXeraPolicyFilter", Rotk::FilterText, text, length, output, outputLength);
}
