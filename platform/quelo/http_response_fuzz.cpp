// Any bytes that a server answers are read by the HTTP user agent as a response or refused with an
// exception, within its limits of time; the cookies it takes from them are sent again or refused, never
// written into a request as they stand. The input is the server's whole answer to each request; a second
// request goes over the kept connection, which the server has closed meanwhile.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lindrel/exception.h"
#include "quelo/http.h"

namespace {

namespace fs = std::filesystem;

// The target's own folder, in the temporary folder (TMPDIR), which `make fuzz` removes after the run.
const fs::path& Folder() {
  static const fs::path folder = [] {
    std::string name = (fs::temp_directory_path() / "quelo-agent-fuzz-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
      std::abort();
    }
    return fs::path(name);
  }();
  return folder;
}

// Answers every connection with the current answer, once, after reading the request's head.
class Server {
 public:
  Server() {
    path_ = (Folder() / "socket").string();
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 16) != 0) {
      std::abort();
    }
    std::thread([this] { Serve(); }).detach();
  }

  const std::string& Path() const { return path_; }

  void SetAnswer(std::string_view answer) {
    const std::lock_guard lock(mutex_);
    answer_ = answer;
  }

 private:
  void Serve() {
    for (;;) {
      const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        continue;
      }
      // The agent's request has a head and no body.
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) {
          break;
        }
        request.append(buffer, static_cast<size_t>(got));
      }
      std::string answer;
      {
        const std::lock_guard lock(mutex_);
        answer = answer_;
      }
      for (size_t sent = 0; sent < answer.size();) {
        const ssize_t written = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (written <= 0) {
          break;
        }
        sent += static_cast<size_t>(written);
      }
      shutdown(connection, SHUT_WR);
      // Whatever the agent still sends is read before the close, so that the close is no reset.
      while (recv(connection, buffer, sizeof buffer, 0) > 0) {
      }
      close(connection);
    }
  }

  std::string path_;
  int fd_ = -1;
  std::mutex mutex_;  // guards `answer_`
  std::string answer_;
};

void Send(Lindrel::Http::HttpUserAgent& agent) {
  Lindrel::Http::HttpRequest request;
  request.method = "GET";
  request.target = "/sdk";
  try {
    const Lindrel::Http::HttpResponse response = agent.Send(request);
    if (response.status < 0 || response.status > 999) {
      __builtin_trap();
    }
  } catch (const Lindrel::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* const server = new Server();
  server->SetAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
  Lindrel::Http::ClientLimits limits;
  limits.connectTime = std::chrono::milliseconds(2'000);
  limits.callTime = std::chrono::milliseconds(2'000);
  limits.maxResponseBytes = 2048;
  const Lindrel::Ref<Lindrel::Http::HttpUserAgent> agent = Lindrel::Http::CreateHttpUserAgent(
      Lindrel::Http::CreatePipeConnectionSpec(server->Path()).Get(), nullptr, limits);
  Send(*agent);
  Send(*agent);
  return 0;
}
