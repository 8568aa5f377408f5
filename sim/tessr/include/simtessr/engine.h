#pragma once

// The simulated kernel directory, serving the device socket on a thread of its own: what the directory
// client talks to through platform/tessrdev, and what tests and the other stand-ins drive with control
// requests (ControlClient). Starts serving in the constructor and stops, joined, in the destructor.

#include <cstdint>
#include <memory>
#include <string>

#include "base/uuid.h"

namespace SimTessr {

// Where the directory client looks for the device: TESSR_CHARDEV when set, else "/dev/tessr", resolved
// through the root.
std::string DevicePath();

struct EngineOptions {
  std::string socketPath;  // empty: DevicePath()
  XeraUuid self = DefaultSelf();
  uint64_t arenaSize = 64ull << 20;
  uint32_t blockSize = 256;
  bool active = true;

  // This node's UUID unless told otherwise.
  static XeraUuid DefaultSelf() { return *XeraUuid::Parse("5e1f0000-0000-4000-8000-00000000a001"); }
};

class Engine {
 public:
  // Throws std::system_error when the socket cannot be served, std::invalid_argument for an arena that
  // the format cannot hold.
  explicit Engine(const EngineOptions& options = {});
  Engine(const Engine&) = delete;
  ~Engine();

  const std::string& SocketPath() const { return path_; }

 private:
  class Running;
  std::string path_;
  std::unique_ptr<Running> running_;
};

}  // namespace SimTessr
