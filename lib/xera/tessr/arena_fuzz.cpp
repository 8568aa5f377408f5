// Lookups over a real arena with bytes of it overwritten: whatever the bytes, a lookup stays inside the
// arena, ends, and copies no more than it was given room for. The generation word is kept odd, as the
// kernel keeps it whenever nothing writes.
//
// Input: bytes 0 to 47 of a query, one byte choosing the indices, then patches of three bytes each (a
// little-endian 16-bit offset and the byte to put there).

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arena.h"
#include "context.h"
#include "simtessr/test_directory.h"
#include "testing/support.h"

namespace {

constexpr uint64_t kArenaSize = 64 * 1024;
constexpr size_t kPatchSize = 3;
constexpr uint32_t kBufferSize = 512;

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using Arena = std::unique_ptr<uint8_t, FreeDeleter>;

Arena Allocate() { return Arena(static_cast<uint8_t*>(std::aligned_alloc(4096, kArenaSize))); }

// A small directory's arena, written by the simulated kernel and copied out of a client's mapping.
Arena Template() {
  char folder[] = "/tmp/tessr-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::abort();
  }
  SimTessr::EngineOptions options;
  options.socketPath = std::string(folder) + "/tessr";
  options.arenaSize = kArenaSize;
  options.blockSize = 128;
  Arena copy = Allocate();
  {
    SimTessr::TestDirectory directory(options);
    const XeraUuid owners[] = {options.self, Testing::Uuid(7)};
    for (uint64_t n = 1; n <= 40; ++n) {
      TESSREntryHeader header{};
      header.owner = owners[n % 2];
      header.uuid = Testing::Uuid(n % 13);
      header.type = static_cast<uint8_t>(1 + n % 5);
      const std::vector<uint8_t> value(n * 7 % 300, static_cast<uint8_t>(n));
      directory.Control().Put(header, value);
    }
    TESSRContext* context = nullptr;
    uint32_t handle = 0;
    if (TESSRMI_Initialize(1, nullptr, 1, options.socketPath.c_str(), &handle, &context) != NUK_OK) {
      std::abort();
    }
    std::memcpy(copy.get(), context->arena.base, kArenaSize);
    TESSRMI_Deinitialize(context, handle);
  }
  unlink(options.socketPath.c_str());
  rmdir(folder);
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Arena kTemplate = Template();
  if (size < kTessrQuerySignificantBytes + 1) {
    return 0;
  }
  static const Arena bytes = Allocate();
  std::memcpy(bytes.get(), kTemplate.get(), kArenaSize);
  for (size_t at = kTessrQuerySignificantBytes + 1; at + kPatchSize <= size; at += kPatchSize) {
    const uint16_t offset = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
    bytes.get()[offset % kArenaSize] = data[at + 2];
  }
  bytes.get()[offsetof(TESSRArenaSuperblock, generation)] |= 1;

  TessrArena arena;
  if (TessrArena_Attach(&arena, bytes.get(), kArenaSize) != NUK_OK) {
    return 0;
  }
  const TessrArenaSide side =
      (data[kTessrQuerySignificantBytes] & 1) != 0 ? TessrArenaSide::kRemote : TessrArenaSide::kLocal;
  TESSRQuery query{};
  std::memcpy(&query, data, kTessrQuerySignificantBytes);
  // Room past the buffer that the lookup is given, which must stay untouched.
  uint8_t buffer[kBufferSize + 64];
  std::memset(buffer, 0xA5, sizeof buffer);
  for (int step = 0; step < 3; ++step) {
    if (TessrArena_Lookup(&arena, side, &query, buffer, kBufferSize) != NUK_OK) {
      break;
    }
  }
  for (size_t i = kBufferSize; i < sizeof buffer; ++i) {
    if (buffer[i] != 0xA5) {
      std::abort();
    }
  }
  TessrArena_Release(&arena);
  return 0;
}
