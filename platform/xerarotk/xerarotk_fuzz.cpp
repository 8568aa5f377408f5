// Converts arbitrary documents. Whatever converts must be expression text that the converter reads, and a
// failure hands nothing out. Random bytes hardly ever make a profile, so the mutator now and then starts
// over from one that holds every element of the form.

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "exprconv/exprconv.h"
#include "testing/fuzz.h"
#include "xerarotk/xerarotk.h"

namespace {

constexpr char kSample[] =
    "<storageProfile id=\"p\" name=\"n\" generation=\"-4\">"
    "<rule capability=\"a\"><u32>1</u32></rule><rule capability=\"b\"><i32>-2</i32></rule>"
    "<rule capability=\"c\"><u64>3</u64></rule><rule capability=\"d\"><i64>-4</i64></rule>"
    "<rule capability=\"e\"><string>t &amp; \xc3\xa9</string></rule>"
    "<rule capability=\"f\"><uuid>52e0c5b4-3d11-4f6a-9a3e-0c2c9d7f1e01</uuid></rule>"
    "<rule capability=\"g\"><list><uuids><uuid>00000000-0000-0000-0000-000000000001</uuid></uuids>"
    "<list/></list></rule></storageProfile>";

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::mt19937_64 random(seed);
  if (random() % 8 == 0) {
    size = Fuzzing::StartOver(data, size, maxSize, kSample, sizeof kSample - 1);
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) {
    return 0;
  }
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
  } else if (output != nullptr) {
    std::abort();
  }
  return 0;
}
