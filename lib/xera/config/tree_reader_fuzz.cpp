// Reads arbitrary bytes as a tree. What reads must write, read back and write again to the same bytes.
//
// Random bytes hardly ever make a tree, so the mutator now and then starts over from a random valid
// one and changes a few of its bytes: that reaches the reader's checks beyond the first few tokens.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "testing/fuzz.h"
#include "tree_fixture.h"
#include "xera_config_tree.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

std::vector<uint64_t> Write(const XeraZobConfigNode* root, uint32_t* length) {
  *length = 0;
  if (XERAZOB_MshSingleConfiguration(root, length, nullptr) != NUK_BUF_TOO_SMALL) {
    std::abort();
  }
  std::vector<uint64_t> words((*length + 7) / 8);
  if (XERAZOB_MshSingleConfiguration(root, length, words.data()) != NUK_OK) {
    std::abort();
  }
  return words;
}

XeraConfigTreePtr Read(const void* bytes, uint32_t length) {
  XeraZobConfigNode* root = nullptr;
  XERAZOB_UmshSingleConfiguration(nullptr, nullptr, bytes, length, &root);
  return XeraConfigTreePtr(root);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::mt19937_64 random(seed);
  if (random() % 8 == 0) {
    const XeraConfigTreePtr tree = ConfigTesting::RandomTree(random, 1 + random() % 4);
    uint32_t length = 0;
    const std::vector<uint64_t> written = Write(tree.get(), &length);
    size = Fuzzing::StartOver(data, size, maxSize, written.data(), length);
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) {
    return 0;
  }
  const std::vector<uint64_t> input = Fuzzing::Aligned(data, size);
  const XeraConfigTreePtr tree = Read(input.data(), static_cast<uint32_t>(size));
  if (tree == nullptr) {
    return 0;
  }
  uint32_t length = 0;
  const std::vector<uint64_t> written = Write(tree.get(), &length);
  const XeraConfigTreePtr reread = Read(written.data(), length);
  if (reread == nullptr) {
    std::abort();
  }
  uint32_t secondLength = 0;
  const std::vector<uint64_t> rewritten = Write(reread.get(), &secondLength);
  if (secondLength != length || std::memcmp(written.data(), rewritten.data(), length) != 0) {
    std::abort();
  }
  return 0;
}
