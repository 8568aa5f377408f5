#pragma once

// For C++ tests: a simulated directory serving the device path of the current root (make the test's
// Testing::TempRoot first), with a control connection to it.

#include "simtessr/control_client.h"
#include "simtessr/engine.h"

namespace SimTessr {

class TestDirectory {
 public:
  explicit TestDirectory(const EngineOptions& options = {})
      : self_(options.self), engine_(options), control_(engine_.SocketPath()) {}

  ControlClient& Control() { return control_; }
  const XeraUuid& Self() const { return self_; }
  const std::string& SocketPath() const { return engine_.SocketPath(); }

 private:
  XeraUuid self_;
  Engine engine_;
  ControlClient control_;
};

}  // namespace SimTessr
