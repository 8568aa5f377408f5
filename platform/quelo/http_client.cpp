// The HTTP user agent on Boost.Beast. Each connection runs its own small I/O context on the calling
// thread, so a call is synchronous for its caller and bound by its limits of time.
#include <utility>
// Asio after <utility>.
#include <strings.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http_fields.h"
#include "lindrel/exception.h"
#include "lindrel/format.h"
#include "quelo/http.h"

namespace Lindrel::Http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using ErrorCode = beast::error_code;

// Caps the connections kept for reuse, not those in use: a link leaves the pool for the length of
// its call, so 20 calls at once may open 20 links, of which `GiveBack` keeps 16.
constexpr size_t kMaxIdleConnections = 16;

using Message = http::request<http::string_body>;

// One connection to the server.
class Link {
 public:
  virtual ~Link() = default;
  // Sends and reads the answer. Throws `IOException` when the exchange fails; `failedEarly` then says
  // whether the failure came before any byte of the answer, so that the request may go again.
  virtual HttpResponse Exchange(const Message& message, const ClientLimits& limits, bool& failedEarly) = 0;
  // What the last exchange left behind, not a probe of the socket: a server that closes an idle
  // connection is noticed only by the next exchange.
  virtual bool IsOpen() const = 0;
};

template <typename Protocol>
class StreamLink final : public Link {
 public:
  // `where` names the endpoint in a failure: the address and port, or the socket's path.
  StreamLink(const typename Protocol::endpoint& endpoint, const std::string& where,
             const ClientLimits& limits)
      : stream_(io_) {
    // The handler may write to this local because `run` returns only after the handler has run.
    // The stream's timer bounds asynchronous operations only, hence the detour for a blocking
    // connect.
    ErrorCode error;
    stream_.expires_after(limits.connectTime);
    stream_.async_connect(endpoint, [&error](const ErrorCode& result) { error = result; });
    io_.run();
    if (error) {
      throw IOException(Format("Cannot connect to %1: %2", where, error.message()));
    }
  }

  HttpResponse Exchange(const Message& message, const ClientLimits& limits, bool& failedEarly) override {
    ErrorCode error;
    size_t received = 0;
    http::response_parser<http::string_body> parser;
    parser.body_limit(limits.maxResponseBytes);
    // Set once for the write and the read together: if sending takes 4 of 10 seconds, 6 are left
    // for the answer.
    stream_.expires_after(limits.callTime);
    http::async_write(stream_, message, [&](const ErrorCode& written, size_t /*bytes*/) {
      // After a failed write no read is started, so `run` runs out of work and `received` stays 0.
      if (written) {
        error = written;
        return;
      }
      http::async_read(stream_, buffer_, parser, [&](const ErrorCode& read, size_t bytes) {
        error = read;
        received = bytes;
      });
    });
    // The previous `run`, in the constructor or in the last exchange, ended for want of work and
    // left the context stopped. Without the restart, `run` would return at once with nothing sent
    // and `error` still clear.
    io_.restart();
    io_.run();
    if (error) {
      open_ = false;
      // A timeout never counts as early: the server may still be working on the request, and a
      // second try would also spend the caller's time limit again.
      failedEarly = received == 0 && error != beast::error::timeout;
      if (error == http::error::body_limit) {
        throw InvalidArgumentException(
            Format("The response is larger than %1 bytes", limits.maxResponseBytes));
      }
      throw IOException(Format("HTTP exchange failed: %1", error.message()));
    }
    http::response<http::string_body> answer = parser.release();
    // A 1.1 answer keeps the connection unless it says "Connection: close"; `Send` pools the link
    // by this.
    open_ = answer.keep_alive();
    HttpResponse response;
    response.status = static_cast<int>(answer.result_int());
    for (const auto& field : answer) {
      // Repeated fields stay separate entries, so that `Send` sees each of several Set-Cookie
      // fields.
      response.headers.Add(std::string(field.name_string()), std::string(field.value()));
    }
    response.body = std::move(answer.body());
    response.close = !open_;
    return response;
  }

  bool IsOpen() const override { return open_; }

 private:
  // Declared before the stream, which is built on it and must be destroyed first.
  asio::io_context io_;
  beast::basic_stream<Protocol> stream_;
  // Outlives the exchange, as a read may take in bytes beyond the end of the answer that the next
  // one has to start with.
  beast::flat_buffer buffer_;
  bool open_ = true;
};

// Callers on several threads share only the pool and the cookies, each under its own lock. An
// exchange runs outside both, on a link that belongs to that one call.
class UserAgent final : public HttpUserAgent, public ObjectImpl {
 public:
  UserAgent(ConnectionSpec* spec, CookieStore* cookies, const ClientLimits& limits)
      : spec_(spec),
        cookies_(cookies != nullptr ? Ref<CookieStore>(cookies) : CreateCookieStore()),
        limits_(limits) {}

  HttpResponse Send(const HttpRequest& request) override {
    // Comes first, so that a request that cannot be sent throws before a connection is taken or
    // opened.
    const Message message = Prepare(request);
    std::unique_ptr<Link> link = TakeIdle();
    const bool reused = link != nullptr;
    if (!reused) {
      link = Open();
    }
    bool failedEarly = false;
    HttpResponse response;
    try {
      response = link->Exchange(message, limits_, failedEarly);
    } catch (const IOException&) {
      // A kept-alive connection that the server had closed meanwhile: once more on a new one.
      if (!reused || !failedEarly) {
        throw;
      }
      // Opens a new link instead of taking another idle one, which may be just as stale. A failure
      // of this second exchange goes to the caller, so a request is tried twice at most.
      link = Open();
      response = link->Exchange(message, limits_, failedEarly);
    }
    for (const auto& [name, value] : response.headers.All()) {
      if (strcasecmp(name.c_str(), "Set-Cookie") == 0) {
        cookies_->Absorb(value);
      }
    }
    // When an exchange throws, this is not reached and the link is closed with its owner.
    if (link->IsOpen()) {
      GiveBack(std::move(link));
    }
    return response;
  }

  CookieStore* GetCookieStore() const override { return cookies_.Get(); }
  ConnectionSpec* GetConnectionSpec() const override { return spec_.Get(); }

  void CloseIdle() override {
    // Declared before the lock and so destroyed after it is released: the connections close
    // without holding up other callers. Links in use are not touched and may return to the pool
    // later.
    std::vector<std::unique_ptr<Link>> closing;
    const std::lock_guard lock(mutex_);
    closing.swap(idle_);
  }

 private:
  Message Prepare(const HttpRequest& request) const {
    Message message(http::string_to_verb(request.method), request.target.empty() ? "/" : request.target,
                    kHttpVersion);
    if (message.method() == http::verb::unknown) {
      throw InvalidArgumentException(Format("Unknown HTTP method '%1'", request.method));
    }
    for (const auto& [name, value] : request.headers.All()) {
      if (!IsWritableField(name, value)) {
        throw InvalidArgumentException(Format("The header '%1' cannot be sent as it stands", name));
      }
      // `insert` keeps repeated fields of the caller, while `set` below replaces them, so the
      // caller's own Host never goes out, nor its Cookie once the store holds any.
      message.insert(name, value);
    }
    message.set(http::field::host, spec_->GetPipePath().empty()
                                       ? Format("%1:%2", spec_->GetHost(), spec_->GetPort())
                                       : std::string("localhost"));
    const std::string cookies = cookies_->ToHeader();
    // The store takes any text, so its cookies are checked here, where they become a header.
    if (!IsWritableField("Cookie", cookies)) {
      throw InvalidArgumentException("A cookie of the store cannot be sent as it stands");
    }
    if (!cookies.empty()) {
      message.set(http::field::cookie, cookies);
    }
    message.body() = request.body;
    message.keep_alive(true);
    // Must follow the body, from whose size it derives the length field: 5 bytes give
    // "Content-Length: 5".
    message.prepare_payload();
    return message;
  }

  std::unique_ptr<Link> Open() const {
    if (!spec_->GetPipePath().empty()) {
      return std::make_unique<StreamLink<asio::local::stream_protocol>>(
          asio::local::stream_protocol::endpoint(spec_->GetPipePath()), spec_->GetPipePath(), limits_);
    }
    ErrorCode error;
    const asio::ip::address address = spec_->GetHost() == "localhost"
                                          ? asio::ip::address(asio::ip::address_v4::loopback())
                                          : asio::ip::make_address(spec_->GetHost(), error);
    if (error) {
      throw InvalidArgumentException(Format("'%1' is no address", spec_->GetHost()));
    }
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return std::make_unique<StreamLink<asio::ip::tcp>>(asio::ip::tcp::endpoint(address, spec_->GetPort()),
                                                       Format("%1:%2", host, spec_->GetPort()), limits_);
  }

  std::unique_ptr<Link> TakeIdle() {
    const std::lock_guard lock(mutex_);
    if (idle_.empty()) {
      return nullptr;
    }
    // The link returned last goes out first, as it has idled the shortest and is the least likely
    // to have been closed by the server.
    std::unique_ptr<Link> link = std::move(idle_.back());
    idle_.pop_back();
    return link;
  }

  void GiveBack(std::unique_ptr<Link> link) {
    const std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleConnections) {
      idle_.push_back(std::move(link));
    }
  }

  const Ref<ConnectionSpec> spec_;
  const Ref<CookieStore> cookies_;
  const ClientLimits limits_;

  std::mutex mutex_;  // guards `idle_`
  std::vector<std::unique_ptr<Link>> idle_;
};

}  // namespace

Ref<HttpUserAgent> CreateHttpUserAgent(ConnectionSpec* spec, CookieStore* cookies,
                                       const ClientLimits& limits) {
  // Checked here because `Prepare` and `Open` use the spec unchecked; null cookies are fine and
  // give the agent a store of its own.
  if (spec == nullptr) {
    throw InvalidArgumentException("A user agent needs a connection spec");
  }
  return MakeRef<UserAgent>(spec, cookies, limits);
}

}  // namespace Lindrel::Http
