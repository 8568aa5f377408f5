#pragma once

// Serves one directory on a Unix socket of sequenced packets: accepts devices and control connections,
// passes their requests to the directory and its replies back, and moves waiting events into the device
// pipes as they get room. Everything runs on the thread that calls Run; Stop may come from any thread.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "directory.h"
#include "tessrdev/wire.h"

namespace SimTessr {

class Server {
 public:
  // Binds and listens at once; a stale socket file that nobody serves is replaced. Throws
  // std::system_error when the path cannot be served.
  Server(std::string socketPath, const DirectoryOptions& options);
  Server(const Server&) = delete;
  ~Server();

  void Run();
  void Stop();

 private:
  struct Connection {
    Platform::UniqueFd socket;
    bool greeted = false;
    TessrWire::Role role = TessrWire::Role::kControl;
    DeviceId device = 0;
    int events = -1;  // the device's pipe, owned by its sink
  };

  void Listen();
  void Accept();
  // False when the connection is to go.
  bool Serve(Connection& connection);
  bool Greet(Connection& connection, std::span<const uint8_t> message, int attached);
  bool Answer(Connection& connection, std::span<const uint8_t> message);

  std::string path_;
  Directory directory_;
  Platform::UniqueFd listener_;
  Platform::UniqueFd wake_;
  std::atomic<bool> stopping_ = false;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<uint8_t> buffer_;
};

}  // namespace SimTessr
