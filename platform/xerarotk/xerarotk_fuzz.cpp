// Converts arbitrary documents. Whatever converts must be expression text that the converter reads.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "exprconv/exprconv.h"
#include "xerarotk/xerarotk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string profile(reinterpret_cast<const char*>(data), size);
  char* output = nullptr;
  uint32_t length = 0;
  if (XERA_ROTKToXeraExpressionString(profile.c_str(), static_cast<uint32_t>(size), &output, &length) ==
      NUK_OK) {
    // A null buffer only checks the text, which is good when all that is wrong is the room.
    uint32_t room = 0;
    const NUK_ReturnStatus parsed = XeraExprConv_TextToBin(output, length, nullptr, &room);
    if (parsed != NUK_OK && parsed != NUK_BUF_TOO_SMALL) {
      std::abort();
    }
    std::free(output);
  } else if (output != nullptr) {
    std::abort();
  }
  if (XERA_ROTKToXeraPolicyFilter(profile.c_str(), static_cast<uint32_t>(size), &output, &length) == NUK_OK) {
    std::free(output);
  }
  return 0;
}
