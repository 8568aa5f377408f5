// Any bytes sent to the HTTP listener are read as requests or refused: each answer is an HTTP/1.1
// response, a handler sees no body beyond the limit, and once the caller has said all the listener closes
// the connection within its limits of time. The input is what one connection sends.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "quelo/http.h"

namespace {

namespace fs = std::filesystem;

// The target's own folder, in the temporary folder (TMPDIR), which `make fuzz` removes after the run.
const fs::path& Folder() {
  static const fs::path folder = [] {
    std::string name = (fs::temp_directory_path() / "quelo-http-fuzz-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
      std::abort();
    }
    return fs::path(name);
  }();
  return folder;
}

constexpr Lindrel::Http::Limits kLimits = [] {
  Lindrel::Http::Limits limits;
  limits.maxHeaderBytes = 2048;
  limits.maxBodyBytes = 1024;
  limits.requestTime = std::chrono::milliseconds(2'000);
  limits.idleTime = std::chrono::milliseconds(2'000);
  limits.writeTime = std::chrono::milliseconds(2'000);
  limits.workers = 2;
  return limits;
}();
// Longer than any of the listener's limits.
constexpr int kPatienceMs = 20'000;

// A listener on a socket of its own whose handler answers with what it was asked, and puts a header of the
// request into its answer, as handlers that echo what they are given do.
Lindrel::Http::HttpListener& Listener() {
  // Kept for the process's life.
  static const Lindrel::Ref<Lindrel::Http::HttpListener>* const listener = [] {
    auto* made = new Lindrel::Ref<Lindrel::Http::HttpListener>(
        Lindrel::Http::CreatePipeListener((Folder() / "socket").string(), kLimits));
    (*made)->AddHandler("/",
                        [](const Lindrel::Http::HttpRequest& request, Lindrel::Http::HttpResponse& response) {
                          if (request.body.size() > kLimits.maxBodyBytes) {
                            __builtin_trap();
                          }
                          response.body = request.method + " " + request.target;
                          if (const auto echo = request.headers.Find("X-Echo")) {
                            response.headers.Add("X-Echo", std::string(*echo));
                          }
                          if (request.target.starts_with("/close")) {
                            response.close = true;
                          }
                        });
    (*made)->Start();
    return made;
  }();
  return **listener;
}

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::abort();
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = Connect(Listener().GetPath());
  // The listener may refuse and close before it has read everything; what is left unsent is then lost.
  for (size_t sent = 0; sent < size;) {
    const ssize_t written = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (written <= 0) {
      break;
    }
    sent += static_cast<size_t>(written);
  }
  shutdown(fd, SHUT_WR);

  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) != 1) {
      __builtin_trap();  // the listener kept the connection open
    }
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      break;
    }
    answer.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (!answer.empty() && !std::string_view(answer).starts_with("HTTP/1.1 ")) {
    __builtin_trap();
  }
  return 0;
}
