// Feeds any bytes to the directory as a run of device and control requests from two devices whose
// pipes fill up. Every request gets a status and never a crash, and the arena stays well formed and
// equal to the store.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "arena_check.h"
#include "directory.h"

namespace {

using SimTessr::Directory;

constexpr size_t kPipeRoom = 12;

// A pipe that holds a few events until drained.
class SmallPipe : public SimTessr::EventSink {
 public:
  explicit SmallPipe(size_t* held) : held_(held) {}
  bool Offer(const TESSREvent&) override {
    if (*held_ == kPipeRoom) {
      return false;
    }
    ++*held_;
    return true;
  }

 private:
  size_t* held_;
};

// One request: who sends it, the operation, the payload length, then the payload.
struct Step {
  uint8_t sender;  // bit 0: the device; bit 1: a control request; bit 2: drain that device's pipe first
  uint8_t operation;
  uint16_t length;
};

void Check(const Directory& directory, const SimTessr::ArenaWriter& arena) {
  const SimTessr::CheckedArena checked = SimTessr::CheckArena(arena.Base(), arena.Size());
  if (!checked.faults.empty() || checked.indices[0].size() != directory.Entries().Count()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SimTessr::DirectoryOptions options;
  options.self.bytes[0] = 0x5e;
  options.arena = {64 * 1024, 128};
  Directory directory(options);
  size_t held[2] = {0, 0};
  const SimTessr::DeviceId devices[2] = {directory.Connect(std::make_unique<SmallPipe>(&held[0])),
                                         directory.Connect(std::make_unique<SmallPipe>(&held[1]))};
  // Both devices start past their handshake, so the run reaches the other operations at once.
  const TESSRHandshakePayload handshake{kTessrHandshakeFlags, kTessrProtocolVersion};
  for (const SimTessr::DeviceId device : devices) {
    directory.DeviceRequest(device, static_cast<uint32_t>(TESSROperation::HANDSHAKE),
                            {reinterpret_cast<const uint8_t*>(&handshake), sizeof handshake});
  }
  std::span<const uint8_t> input(data, size);
  while (input.size() >= sizeof(Step)) {
    Step step;
    std::memcpy(&step, input.data(), sizeof step);
    input = input.subspan(sizeof step);
    const std::span<const uint8_t> payload = input.first(std::min<size_t>(step.length, input.size()));
    input = input.subspan(payload.size());
    const size_t device = step.sender & 1;
    if ((step.sender & 4) != 0) {
      held[device] = 0;
      directory.Flush(devices[device]);
    }
    if ((step.sender & 2) != 0) {
      directory.ControlRequest(0x100 + step.operation % 16, payload);
    } else {
      directory.DeviceRequest(devices[device], step.operation % 16, payload);
    }
  }
  Check(directory, directory.Arena());
  return 0;
}
