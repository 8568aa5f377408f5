#pragma once

// A stand-in for the host's data-protection daemon: it listens on the daemon's Unix stream socket under
// the path root, reads one request per connection (a 12-byte big-endian header, then a JSON text) and
// answers from its own protection state (groups, transactions, policies, the storage-usage settings and
// the archival datastore). A test can make the next answers misbehave instead: busy, short, oversized,
// scripted or none at all. A request of the wrong magic or version is refused with NUK_BAD_PARAM; any
// other passes the fault point "dpd.<operation>", such as "dpd.PrepareAdd", and a failing code becomes
// the reply's status. It serves one connection at a time on a thread of its own; a request longer than
// 1 MiB is not read, and its connection is closed. All members are thread-safe.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "base/uuid.h"
#include "simdpd/state.h"

namespace SimDpd {

// Where the host's daemon listens, before the path root.
inline constexpr char kSocketPath[] = "/var/run/drumel/xeradpd";

enum class Misbehaviour {
  kBusy,          // status "Busy" with a short text
  kShortHeader,   // half a header, then the connection closes
  kShortPayload,  // a header that announces more payload than follows
  kOversized,     // a header that announces a payload beyond what a client accepts
  kSilent,        // the connection closes without a reply
  kHang,          // no reply; the connection stays open until the client leaves or the daemon stops
  kScripted,      // the given status and payload, as they are
};

struct Answer {
  Misbehaviour kind = Misbehaviour::kScripted;
  uint32_t status = 0;
  std::string payload;
};

// One request as it arrived.
struct Request {
  uint16_t magic = 0;
  uint16_t version = 0;
  uint32_t operation = 0;
  std::string payload;
};

class Daemon {
 public:
  // Binds and listens at once, making the socket's folder and replacing a stale socket file. Throws
  // std::system_error (or std::filesystem::filesystem_error) when the path cannot be served. The default path
  // is the host's, under the root.
  explicit Daemon(std::string socketPath);
  Daemon();
  Daemon(const Daemon&) = delete;
  ~Daemon();

  // The next `count` requests get this answer in place of a served one, after any queued before.
  void Queue(const Answer& answer, unsigned count = 1);
  std::vector<Request> Requests() const;
  // The protection state behind served answers.
  State& Protection() { return state_; }
  const std::string& Path() const { return path_; }

 private:
  void Serve();
  void Handle(int connection);
  // False once the daemon stops or the peer has gone before `size` bytes came.
  bool Receive(int connection, void* data, size_t size) const;

  std::string path_;
  Platform::UniqueFd listener_;
  Platform::UniqueFd wake_;
  State state_;
  mutable std::mutex lock_;
  std::deque<Answer> queued_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace SimDpd
