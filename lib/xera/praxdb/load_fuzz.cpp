// Loads arbitrary bytes as a dump. Whatever loads must dump again, and that dump must load into a store
// that dumps to the same bytes.
//
// Random bytes hardly ever make a dump, so the mutator now and then starts over from a valid dump of a few
// random objects and changes some of its bytes: that reaches the object readers behind the header.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "pxdb_fixture.h"
#include "testing/fuzz.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using namespace PxdbTesting;

// The store's dump in binary form, 8-aligned as the tokenizer wants it; empty when it does not build.
std::vector<uint64_t> DumpOf(PxdbHandle* store, uint32_t* length) {
  std::vector<uint64_t> words(kPxdbDumpMaxSize / 8);
  XeraExprBuilder builder;
  XeraExprBuilder_Init(&builder, words.data(), kPxdbDumpMaxSize);
  XeraExprBuilder_OpenList(&builder);
  XeraExprBuilder_AddString(&builder, kPxdbDumpHeader, sizeof kPxdbDumpHeader - 1);
  PxdbDumpFillContext fill{NUK_OK, &builder};
  Pxdb_DumpTableToFile(store, &fill);
  XeraExprBuilder_CloseList(&builder);
  if (fill.status != NUK_OK || XeraExprBuilder_Finalize(&builder, length) != NUK_OK) {
    std::abort();
  }
  words.resize((*length + 7) / 8);
  return words;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::mt19937_64 random(seed);
  if (random() % 8 == 0) {
    ObjectMaker maker(seed, 1 + random() % 3);
    const StorePtr store = NewStore();
    for (uint64_t n = 1 + random() % 4; n > 0; --n) {
      Pxdb_AddEntry(store.get(), maker.Make(kAllTypes[1 + random() % (std::size(kAllTypes) - 1)]).release());
    }
    uint32_t length = 0;
    const std::vector<uint64_t> written = DumpOf(store.get(), &length);
    size = Fuzzing::StartOver(data, size, maxSize, written.data(), length);
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kPxdbDumpMaxSize) {
    return 0;
  }
  const std::vector<uint64_t> input = Fuzzing::Aligned(data, size);
  const StorePtr store = NewStore();
  if (Pxdb_Load(store.get(), input.data(), static_cast<uint32_t>(size)) != NUK_OK) {
    return 0;
  }
  uint32_t length = 0;
  const std::vector<uint64_t> dumped = DumpOf(store.get(), &length);
  const StorePtr again = NewStore();
  if (Pxdb_Load(again.get(), dumped.data(), length) != NUK_OK) {
    std::abort();
  }
  uint32_t secondLength = 0;
  const std::vector<uint64_t> redumped = DumpOf(again.get(), &secondLength);
  if (secondLength != length || std::memcmp(dumped.data(), redumped.data(), length) != 0) {
    std::abort();
  }
  return 0;
}
