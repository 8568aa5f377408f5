/*
 * Runs the directory server on a thread of its own for as long as an Engine lives, on the socket
 * path given in the options or, if that is empty, on the one from DevicePath. Destroying the
 * engine stops the server and joins the thread.
 */
#include "simtessr/engine.h"

#include <cstdlib>
#include <thread>

#include "base/root.h"
#include "server.h"

namespace SimTessr {

class Engine::Running {
 public:
  Running(const std::string& path, const DirectoryOptions& options)
      : server_(path, options), thread_([this] { server_.Run(); }) {}
  ~Running() {
    server_.Stop();
    thread_.join();
  }

 private:
  // Must stay declared before thread_, which calls server_.Run() as soon as it starts.
  Server server_;
  std::thread thread_;
};

std::string DevicePath() {
  const char* chosen = std::getenv("TESSR_CHARDEV");
  return Platform::ResolvePath(chosen != nullptr ? chosen : "/dev/tessr");
}

Engine::Engine(const EngineOptions& options)
    : path_(options.socketPath.empty() ? DevicePath() : options.socketPath) {
  DirectoryOptions directory;
  directory.self = options.self;
  directory.arena = {options.arenaSize, options.blockSize};
  directory.active = options.active;
  running_ = std::make_unique<Running>(path_, directory);
}

Engine::~Engine() = default;

}  // namespace SimTessr
