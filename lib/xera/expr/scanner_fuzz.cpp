// Measures any bytes within their bound. An expression that passes is valid, and one conversion of
// GetArgs and one getter, chosen by the first byte, run over it and stay inside it.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/uuid.h"
#include "xera_expr_scanner.h"

namespace {

constexpr const char* kFormats[] = {"%b", "%B", "%l", "%L", "%P",  "%u",  "%a6", "%A6",
                                    "%s", "%p", "%U", "%E", "%o1", "%o2", "%o3"};

// Room for whatever any conversion stores.
union Slot {
  uint64_t number;
  const void* address;
  XeraUuid uuid;
};

void ConvertOnce(const uint8_t* expression, uint32_t size, uint8_t choice) {
  Slot slots[7] = {};
  uint32_t offset = 0;
  const char* format = kFormats[choice % std::size(kFormats)];
  if (XeraExprScanner_GetArgs(expression, &offset, format, &slots[0], &slots[1], &slots[2], &slots[3],
                              &slots[4], &slots[5], &slots[6]) == NUK_OK &&
      offset > size) {
    std::abort();
  }
}

void GetOnce(const uint8_t* expression, uint8_t choice) {
  const auto requested = static_cast<XeraExprValueType>(choice % 16);
  uint32_t word = 0;
  uint64_t number = 0;
  const uint32_t* wordAddress = nullptr;
  const uint64_t* numberAddress = nullptr;
  const uint8_t* bytes = nullptr;
  switch ((choice >> 4) % 6) {
    case 0:
      XeraExprScanner_GetInt32Value(expression, requested, &word);
      break;
    case 1:
      XeraExprScanner_GetInt32Ptr(expression, requested, &wordAddress);
      break;
    case 2:
      XeraExprScanner_GetInt64Value(expression, requested, &number);
      break;
    case 3:
      XeraExprScanner_GetInt64Ptr(expression, requested, &numberAddress);
      break;
    case 4:
      XeraExprScanner_GetUpitPbaValue(expression, requested, &number);
      break;
    default:
      XeraExprScanner_GetUint8Ptr(expression, requested, &word, &bytes);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const uint8_t choice = data[0];
  // Callers' buffers are 8-aligned, as the encoding's elements are.
  std::vector<uint64_t> aligned((size - 1 + 7) / 8);
  std::memcpy(aligned.data(), data + 1, size - 1);
  const auto* expression = reinterpret_cast<const uint8_t*>(aligned.data());
  const auto bound = static_cast<uint32_t>(size - 1);

  uint32_t length = 0;
  if (XeraExprScanner_GetExprSize(expression, bound, &length) != NUK_OK) {
    return 0;
  }
  if (length > bound || !XeraExprScanner_IsValidExpr(expression, length)) {
    std::abort();
  }
  ConvertOnce(expression, length, choice);
  GetOnce(expression, choice);
  return 0;
}
