#pragma once

// HTTP/1.1 for this runtime's servers and clients: a listener on a loopback TCP port or a Unix socket,
// and a user agent that keeps its connections alive.
//
// The listener reads each request within fixed limits of size and time, so one caller cannot hold it:
// a request whose header or body is too large gets 431 or 413, one that is malformed 400, one that
// stalls 408 (or is dropped when nothing can be said), and the connection closes after such an answer.
// A caller that connects and says nothing is held only for the request time, so silent or idle
// connections that fill the cap keep a new caller out no longer than that.
// Handlers run on a pool of worker threads, so a slow handler holds one worker and no other caller's
// connection. Every thread can be joined: `Stop` closes the door, cuts the connections, waits for the
// handlers that run (calls still waiting for a worker never start) and joins.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lindrel/object.h"
#include "lindrel/ref.h"
#include "quelo/session.h"

namespace Lindrel::Http {

// The limits of one listener. The defaults suit SOAP on loopback.
struct Limits {
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxBodyBytes = 8 * 1024 * 1024;
  // For a connection's first request, from the accept to its last byte; for a later one, from its
  // first byte to its last.
  std::chrono::milliseconds requestTime{10'000};
  // How long a kept-alive connection may wait, after an answer, for its next request to begin.
  std::chrono::milliseconds idleTime{60'000};
  // For writing one response.
  std::chrono::milliseconds writeTime{10'000};
  // Connections beyond this are answered 503 and closed, unless one has waited for its next request
  // longer than the request time: that one is closed and the new connection takes its place.
  size_t maxConnections = 256;
  // Handlers that run at once.
  size_t workers = 8;
};

inline constexpr Limits kDefaultLimits{};

// Header names are kept as received; look-ups ignore case.
class XERA_EXPORT Headers {
 public:
  void Add(std::string name, std::string value);
  // The first value of that name.
  std::optional<std::string_view> Find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpRequest {
  std::string method;  // "GET", "POST"
  std::string target;  // path and query, as sent: "/sdk", "/xera/mob/object?id=x"
  Headers headers;
  std::string body;
  // The caller: its address ("" on a Unix socket) and binding.
  std::string clientAddress;
  Ref<System::BindingInfo> binding;

  // The target without its query.
  std::string_view GetPath() const;
  // The value of a cookie that the request carries.
  std::optional<std::string> FindCookie(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  Headers headers;
  std::string body;
  // Close the connection after this response.
  bool close = false;
};

// Answers one request. Runs on a worker thread; an exception that leaves it becomes a 500 response.
using HttpHandler = std::function<void(const HttpRequest& request, HttpResponse& response)>;

class XERA_EXPORT HttpListener : public virtual Object {
 public:
  // Routes requests whose path is `prefix` or lies under it ("/sdk", "/sdk/x", not "/sdkx") to
  // `handler`; the longest prefix wins, and a path that none matches gets 404. A prefix given again
  // replaces its handler. May be called while the listener runs.
  virtual void AddHandler(std::string prefix, HttpHandler handler) = 0;
  virtual void RemoveHandler(std::string_view prefix) = 0;

  // Starts accepting. Throws `IOException` when the address cannot be bound, and
  // `InvalidStateException` when started before or stopped.
  virtual void Start() = 0;

  // Stops for good; returns once every connection is closed and every thread joined. Not from a
  // handler. Idempotent.
  virtual void Stop() = 0;

  // Whether the calling thread is one of this listener's workers, on which `Stop` would wait for itself.
  virtual bool IsWorkerThread() const = 0;

  // The bound TCP port (once started), or 0 for a Unix socket.
  virtual uint16_t GetPort() const = 0;
  // The socket's path, or "" for TCP.
  virtual const std::string& GetPath() const = 0;
};

// A listener on 127.0.0.1; port 0 takes a free one, which `GetPort` tells once started.
XERA_EXPORT Ref<HttpListener> CreateTCPListener(uint16_t port, const Limits& limits = kDefaultLimits);

// A listener on a Unix socket at `path`; a stale socket there is replaced, while a file of any other
// kind stays and makes `Start` throw `IOException`. `Stop` removes the socket, unless a listener that
// started later at the same path has replaced it.
XERA_EXPORT Ref<HttpListener> CreatePipeListener(std::string path, const Limits& limits = kDefaultLimits);

// Client side.

// The cookies that a user agent sends and keeps. Thread-safe.
class XERA_EXPORT CookieStore : public ObjectImpl {
 public:
  std::optional<std::string> Get(std::string_view name) const;
  void Set(std::string name, std::string value);
  // "a=1; b=2", or "" when empty.
  std::string ToHeader() const;
  // Takes the name and value of one "Set-Cookie" header; its attributes are ignored.
  void Absorb(std::string_view setCookie);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> cookies_;
};

XERA_EXPORT Ref<CookieStore> CreateCookieStore();

// Where a user agent connects.
class XERA_EXPORT ConnectionSpec : public ObjectImpl {
 public:
  ConnectionSpec(std::string host, uint16_t port, std::string pipePath)
      : host_(std::move(host)), port_(port), pipePath_(std::move(pipePath)) {}
  const std::string& GetHost() const { return host_; }
  uint16_t GetPort() const { return port_; }
  // Set for a Unix socket, which then is used in place of host and port.
  const std::string& GetPipePath() const { return pipePath_; }

 private:
  const std::string host_;
  const uint16_t port_;
  const std::string pipePath_;
};

// `host` must name the local host ("localhost" or a loopback address). SSL is not offered: with
// `ssl` true it throws `InvalidArgumentException`.
XERA_EXPORT Ref<ConnectionSpec> CreateTCPConnectionSpec(std::string host, uint16_t port, bool ssl = false);
XERA_EXPORT Ref<ConnectionSpec> CreatePipeConnectionSpec(std::string path);

// Limits of a user agent's calls.
struct ClientLimits {
  std::chrono::milliseconds connectTime{5'000};
  // From the first byte sent to the last byte of the response.
  std::chrono::milliseconds callTime{60'000};
  size_t maxResponseBytes = 64 * 1024 * 1024;
};

// Sends requests over kept-alive connections, at most one request on a connection at a time; calls
// from several threads each take an idle connection or open one. Sends and keeps cookies through its
// store. A request on a kept-alive connection that the server had closed is sent once more on a new
// one. Thread-safe.
class XERA_EXPORT HttpUserAgent : public virtual Object {
 public:
  // Sends the request (its "Host", "Content-Length" and "Cookie" are filled in) and returns the
  // response, whatever its status. Throws `IOException` when no response arrives in time or the
  // connection fails, and `InvalidArgumentException` for a response beyond the size limit.
  virtual HttpResponse Send(const HttpRequest& request) = 0;
  virtual CookieStore* GetCookieStore() const = 0;
  virtual ConnectionSpec* GetConnectionSpec() const = 0;
  // Closes the idle connections; later calls open new ones.
  virtual void CloseIdle() = 0;
};

XERA_EXPORT Ref<HttpUserAgent> CreateHttpUserAgent(ConnectionSpec* spec, CookieStore* cookies,
                                                   const ClientLimits& limits = ClientLimits{});

}  // namespace Lindrel::Http
