// The simulated kernel directory as a program, for other processes:
//   tessr-sim [--socket PATH] [--self UUID] [--arena-size BYTES] [--block-size BYTES] [--inactive]
// It serves the device path of the root (XERA_ROOT) unless given a socket, prints "ready" once it
// serves, and runs until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "base/stop_signals.h"
#include "simtessr/engine.h"

namespace {

constexpr int kUsage = 2;

bool ParseOptions(int argc, char** argv, SimTessr::EngineOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (option == "--inactive") {
      options.active = false;
      continue;
    }
    if (value == nullptr) {
      return false;
    }
    ++i;
    if (option == "--socket") {
      options.socketPath = value;
    } else if (option == "--self") {
      const auto self = XeraUuid::Parse(value);
      if (!self || self->IsNull()) {
        return false;
      }
      options.self = *self;
    } else if (option == "--arena-size") {
      options.arenaSize = std::strtoull(value, nullptr, 0);
    } else if (option == "--block-size") {
      options.blockSize = static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SimTessr::EngineOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(
        stderr,
        "usage: %s [--socket PATH] [--self UUID] [--arena-size BYTES] [--block-size BYTES] [--inactive]\n",
        argv[0]);
    return kUsage;
  }
  const sigset_t stops = Platform::BlockStopSignals();
  try {
    const SimTessr::Engine engine(options);
    std::printf("ready %s\n", engine.SocketPath().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stops, &received);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tessr-sim: %s\n", failure.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
