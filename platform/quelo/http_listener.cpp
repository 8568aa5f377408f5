// The HTTP listener on Boost.Beast. Beast compiles slowly, so it stays in this file and the client's.
#include <utility>
// Asio after <utility>.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>

#include "base/faults.h"
#include "base/root.h"
#include "base/unique_fd.h"
#include "http_fields.h"
#include "lindrel/exception.h"
#include "lindrel/format.h"
#include "lindrel/logger.h"
#include "quelo/http.h"

namespace Lindrel::Http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using ErrorCode = beast::error_code;

constexpr size_t kIoThreads = 2;
constexpr size_t kFirstReadBytes = 4096;

struct Shared;
// The listener whose worker the calling thread is, where its `Stop` would wait for itself.
thread_local const Shared* tWorkerOf = nullptr;

// The handlers by prefix, shared with the connections so that they can outlive the listener's object.
class Routes {
 public:
  void Add(std::string prefix, HttpHandler handler) {
    while (prefix.size() > 1 && prefix.back() == '/') {
      prefix.pop_back();
    }
    const std::unique_lock lock(mutex_);
    handlers_[std::move(prefix)] = std::make_shared<const HttpHandler>(std::move(handler));
  }

  void Remove(std::string_view prefix) {
    const std::unique_lock lock(mutex_);
    const auto found = handlers_.find(prefix);
    if (found != handlers_.end()) {
      handlers_.erase(found);
    }
  }

  // The handler of the longest prefix that `path` is, or lies under.
  std::shared_ptr<const HttpHandler> Find(std::string_view path) const {
    const std::shared_lock lock(mutex_);
    std::shared_ptr<const HttpHandler> best;
    size_t bestLength = 0;
    for (const auto& [prefix, handler] : handlers_) {
      const bool matches =
          prefix == "/" || path == prefix ||
          (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
      if (matches && (best == nullptr || prefix.size() > bestLength)) {
        best = handler;
        bestLength = prefix.size();
      }
    }
    return best;
  }

 private:
  mutable std::shared_mutex mutex_;  // guards `handlers_`
  std::map<std::string, std::shared_ptr<const HttpHandler>, std::less<>> handlers_;
};

// What the connections of one listener share.
struct Shared {
  explicit Shared(const Limits& limits) : limits(limits) {
    workers.emplace(std::max<size_t>(limits.workers, 1));
  }

  const Limits limits;
  Routes routes;
  // Ended by `Stop` once no I/O thread can hand it work any more (see there).
  std::optional<asio::thread_pool> workers;
  // The connections that hold a place under the cap; one refused for want of a place holds none.
  std::atomic<size_t> connections{0};
  std::atomic<bool> stopping{false};

  // Takes a place, unless every one is held.
  bool TakePlace() {
    size_t held = connections.load(std::memory_order_acquire);
    do {
      if (held >= limits.maxConnections) {
        return false;
      }
    } while (!connections.compare_exchange_weak(held, held + 1, std::memory_order_acq_rel));
    return true;
  }

  // The sockets that are open, so that `Stop` can close them.
  std::mutex openMutex;  // guards `open`
  std::set<std::shared_ptr<void>> open;
};

// Answers that end a connection.
enum class Refusal { kNone, kBadRequest, kTimeout, kHeaderTooLarge, kBodyTooLarge, kBusy };

http::status StatusOf(Refusal refusal) {
  switch (refusal) {
    case Refusal::kBadRequest:
      return http::status::bad_request;
    case Refusal::kTimeout:
      return http::status::request_timeout;
    case Refusal::kHeaderTooLarge:
      return http::status::request_header_fields_too_large;
    case Refusal::kBodyTooLarge:
      return http::status::payload_too_large;
    case Refusal::kBusy:
      return http::status::service_unavailable;
    case Refusal::kNone:
      break;
  }
  return http::status::internal_server_error;
}

Refusal RefusalOf(const ErrorCode& error) {
  if (error == http::error::header_limit) {
    return Refusal::kHeaderTooLarge;
  }
  if (error == http::error::body_limit || error == http::error::buffer_overflow) {
    return Refusal::kBodyTooLarge;
  }
  if (error == beast::error::timeout) {
    return Refusal::kTimeout;
  }
  return Refusal::kBadRequest;
}

// Peer address and binding of a socket.
void DescribePeer(const asio::ip::tcp::socket& socket, HttpRequest& request) {
  ErrorCode error;
  const auto peer = socket.remote_endpoint(error);
  if (!error) {
    request.clientAddress = peer.address().to_string();
    request.binding = MakeRef<System::TCPBindingInfo>(request.clientAddress, peer.port());
  }
}

void DescribePeer(const asio::local::stream_protocol::socket& socket, HttpRequest& request) {
  ErrorCode error;
  const auto local = socket.local_endpoint(error);
  request.binding = MakeRef<System::PipeBindingInfo>(error ? std::string() : local.path());
}

// One accepted connection: reads a request within the limits, hands it to a worker, writes the
// answer, and reads the next one while the connection is kept alive.
//
// Its first request must arrive whole within the request time of the accept, so a caller that says
// nothing is held no longer than one that stalls part-way. Between requests a kept-alive connection
// may wait the idle time for the next one to begin, which the request time then bounds.
template <typename Protocol>
class Connection final : public std::enable_shared_from_this<Connection<Protocol>> {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(typename Protocol::socket socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), timer_(stream_.get_executor()), shared_(std::move(shared)) {}

  ~Connection() { ReleasePlace(); }

  // Serves the connection in the place under the cap that the caller took for it.
  void Start() {
    holdsPlace_.store(true, std::memory_order_release);
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->Arm(self->shared_->limits.requestTime);
      self->ReadRequest();
    });
  }

  void Refuse(Refusal refusal) {
    asio::post(stream_.get_executor(),
               [self = this->shared_from_this(), refusal] { self->Answer(refusal, true); });
  }

  // Closes the socket on the connection's strand, which ends whatever it waits for.
  void Close() {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->Shut(); });
  }

  // Since when the connection has waited for its next request, or nothing while it does not wait.
  // From any thread.
  std::optional<Clock::time_point> IdleSince() const {
    const Clock::rep since = idleSince_.load(std::memory_order_acquire);
    if (since == kNotIdle) {
      return std::nullopt;
    }
    return Clock::time_point(Clock::duration(since));
  }

  // Closes the connection, and frees its place at once, if it still waits for its next request; a
  // request that begins meanwhile is not read. From any thread; false when the connection no longer waits.
  bool Evict() {
    Clock::rep since = idleSince_.load(std::memory_order_acquire);
    if (since == kNotIdle ||
        !idleSince_.compare_exchange_strong(since, kNotIdle, std::memory_order_acq_rel)) {
      return false;
    }
    ReleasePlace();
    Close();
    return true;
  }

 private:
  static constexpr Clock::rep kNotIdle = std::numeric_limits<Clock::rep>::min();

  // After an answer: a request already in the buffer is read at once; else the connection idles.
  void WaitForRequest() {
    if (buffer_.size() > 0) {
      Arm(shared_->limits.requestTime);
      ReadRequest();
      return;
    }
    Arm(shared_->limits.idleTime);
    idleSince_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes), [self = this->shared_from_this()](
                                                                  const ErrorCode& error, size_t bytes) {
      self->buffer_.commit(bytes);
      // Whoever ends the wait first, this read or an eviction, decides.
      const bool evicted = self->idleSince_.exchange(kNotIdle, std::memory_order_acq_rel) == kNotIdle;
      if (error || evicted) {
        self->Shut();  // idled out, evicted, or the peer left: nothing to answer
        return;
      }
      self->Arm(self->shared_->limits.requestTime);
      self->ReadRequest();
    });
  }

  // Reads one request within the time that the caller armed.
  void ReadRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(shared_->limits.maxHeaderBytes));
    parser_->body_limit(shared_->limits.maxBodyBytes);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](const ErrorCode& error, size_t /*bytes*/) { self->OnRead(error); });
  }

  void OnRead(const ErrorCode& error) {
    if (shared_->stopping.load(std::memory_order_acquire)) {
      Shut();
      return;
    }
    if (timedOut_) {
      // A caller that has sent nothing has asked nothing, and gets no answer.
      if (buffer_.size() > 0 || parser_->got_some()) {
        Answer(Refusal::kTimeout, true);
      } else {
        Shut();
      }
      return;
    }
    if (error == asio::error::operation_aborted) {
      Shut();
      return;
    }
    if (error == http::error::end_of_stream || error == asio::error::eof ||
        error == asio::error::connection_reset) {
      Shut();
      return;
    }
    if (error) {
      Answer(RefusalOf(error), true);
      return;
    }
    Disarm();
    auto request = std::make_shared<HttpRequest>(Convert(parser_->release()));
    DescribePeer(stream_, *request);
    asio::post(*shared_->workers, [self = this->shared_from_this(), request] { self->Handle(*request); });
  }

  HttpRequest Convert(http::request<http::string_body>&& message) {
    keepAlive_ = message.keep_alive();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.Add(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = std::move(message.body());
    return request;
  }

  // On a worker thread.
  void Handle(const HttpRequest& request) {
    tWorkerOf = shared_.get();
    // A call that waited for a worker while the listener stopped never starts: its connection is cut
    // already, and what the handler would reach may be going away with the listener.
    if (shared_->stopping.load(std::memory_order_acquire)) {
      return;
    }
    auto response = std::make_shared<HttpResponse>();
    try {
      const std::shared_ptr<const HttpHandler> handler = shared_->routes.Find(request.GetPath());
      if (handler == nullptr) {
        response->status = static_cast<int>(http::status::not_found);
      } else {
        (*handler)(request, *response);
        RefuseUnwritableFields(request, *response);
      }
    } catch (const std::exception& failure) {
      Service::Logger::sDefaultLogger->Warning("HTTP %1 %2 failed: %3", request.method, request.GetPath(),
                                               failure.what());
      *response = HttpResponse();
      response->status = static_cast<int>(http::status::internal_server_error);
    } catch (...) {
      *response = HttpResponse();
      response->status = static_cast<int>(http::status::internal_server_error);
    }
    asio::post(stream_.get_executor(),
               [self = this->shared_from_this(), response] { self->Write(*response); });
  }

  // A field that would split the response (a line break from something the caller sent, say) turns
  // the answer into an error, which says nothing of what the handler wrote.
  static void RefuseUnwritableFields(const HttpRequest& request, HttpResponse& response) {
    for (const auto& [name, value] : response.headers.All()) {
      if (!IsWritableField(name, value)) {
        Service::Logger::sDefaultLogger->Warning("HTTP %1 %2 answered a header that cannot be written",
                                                 request.method, request.GetPath());
        response = HttpResponse();
        response.status = static_cast<int>(http::status::internal_server_error);
        return;
      }
    }
  }

  void Write(const HttpResponse& answer) {
    auto message = std::make_shared<http::response<http::string_body>>();
    message->version(kHttpVersion);
    message->result(static_cast<unsigned>(answer.status));
    for (const auto& [name, value] : answer.headers.All()) {
      message->insert(name, value);
    }
    message->body() = answer.body;
    const bool keep = keepAlive_ && !answer.close && !shared_->stopping.load(std::memory_order_acquire);
    message->keep_alive(keep);
    message->prepare_payload();
    Send(std::move(message), !keep);
  }

  void Answer(Refusal refusal, bool close) {
    auto message = std::make_shared<http::response<http::string_body>>(StatusOf(refusal), kHttpVersion);
    message->set(http::field::content_type, "text/plain");
    message->body() = std::string(http::obsolete_reason(StatusOf(refusal)));
    message->keep_alive(!close);
    message->prepare_payload();
    Send(std::move(message), close);
  }

  void Send(std::shared_ptr<http::response<http::string_body>> message, bool close) {
    Arm(shared_->limits.writeTime);
    http::async_write(
        stream_, *message,
        [self = this->shared_from_this(), message, close](const ErrorCode& error, size_t /*bytes*/) {
          self->Disarm();
          if (error || close || self->timedOut_ || self->shared_->stopping.load(std::memory_order_acquire)) {
            self->Shut();
            return;
          }
          self->WaitForRequest();
        });
  }

  // Bounds the operation that follows: when time is up it is cancelled and `timedOut_` set.
  void Arm(std::chrono::milliseconds time) {
    timedOut_ = false;
    const uint64_t armed = ++armings_;
    timer_.expires_after(time);
    timer_.async_wait([self = this->shared_from_this(), armed](const ErrorCode& error) {
      // A wait that ended as its operation did, or after a later arming, cuts nothing.
      if (!error && armed == self->armings_) {
        self->timedOut_ = true;
        ErrorCode ignored;
        self->stream_.cancel(ignored);
      }
    });
  }

  void Disarm() {
    ++armings_;
    timer_.cancel();
  }

  // The place goes before the socket, so that a caller who sees the close finds it free.
  void Shut() {
    idleSince_.store(kNotIdle, std::memory_order_release);
    ReleasePlace();
    ErrorCode ignored;
    timer_.cancel();
    stream_.shutdown(Protocol::socket::shutdown_both, ignored);
    stream_.close(ignored);
    const std::lock_guard lock(shared_->openMutex);
    shared_->open.erase(std::static_pointer_cast<void>(this->shared_from_this()));
  }

  void ReleasePlace() {
    if (holdsPlace_.exchange(false, std::memory_order_acq_rel)) {
      shared_->connections.fetch_sub(1, std::memory_order_acq_rel);
    }
  }

  typename Protocol::socket stream_;
  asio::steady_timer timer_;
  bool timedOut_ = false;
  uint64_t armings_ = 0;
  const std::shared_ptr<Shared> shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;

  // Shared with the accept strand, which may evict the connection while it idles.
  std::atomic<bool> holdsPlace_{false};
  std::atomic<Clock::rep> idleSince_{kNotIdle};
};

template <typename Protocol>
class Listener final : public HttpListener, public ObjectImpl {
 public:
  Listener(typename Protocol::endpoint endpoint, std::string path, const Limits& limits)
      : endpoint_(std::move(endpoint)), path_(std::move(path)), shared_(std::make_shared<Shared>(limits)) {}

  ~Listener() override { Stop(); }

  void AddHandler(std::string prefix, HttpHandler handler) override {
    if (prefix.empty() || prefix.front() != '/' || !handler) {
      throw InvalidArgumentException("A handler needs a path that starts with '/' and a function");
    }
    shared_->routes.Add(std::move(prefix), std::move(handler));
  }

  void RemoveHandler(std::string_view prefix) override { shared_->routes.Remove(prefix); }

  void Start() override {
    const std::lock_guard lock(stateMutex_);
    if (state_ != State::kNew) {
      throw InvalidStateException("The listener was started before");
    }
    Open();
    state_ = State::kRunning;
    Accept();
    for (size_t i = 0; i < kIoThreads; ++i) {
      ioThreads_.emplace_back([this] { io_.run(); });
    }
  }

  bool IsWorkerThread() const override { return tWorkerOf == shared_.get(); }

  void Stop() override {
    if (IsWorkerThread()) {
      throw InvalidStateException("A listener cannot be stopped from one of its handlers");
    }
    const std::lock_guard lock(stateMutex_);
    if (state_ == State::kStopped) {
      return;
    }
    const bool wasRunning = state_ == State::kRunning;
    state_ = State::kStopped;
    shared_->stopping.store(true, std::memory_order_release);
    if (!wasRunning) {
      return;
    }
    asio::post(acceptStrand_, [this] {
      ErrorCode ignored;
      acceptor_.close(ignored);
    });
    CloseConnections();
    // Handlers under way finish; their answers then find the connection closed.
    shared_->workers->join();
    // With the door and every socket closed, the I/O threads run out of work and end.
    guard_.reset();
    for (std::thread& thread : ioThreads_) {
      thread.join();
    }
    ioThreads_.clear();
    // A request read just as the listener stopped may have been handed to the workers after they were
    // joined. Its task, which holds its connection and so these shared parts, would never run nor go;
    // it goes with the pool.
    shared_->workers.reset();
    {
      const std::lock_guard openLock(shared_->openMutex);
      shared_->open.clear();
    }
    RemoveOwnSocketFile();
  }

  uint16_t GetPort() const override { return port_.load(std::memory_order_acquire); }
  const std::string& GetPath() const override { return path_; }

 private:
  enum class State { kNew, kRunning, kStopped };

  void Open() {
    const PathLock locked(LockFile());
    ErrorCode error;
    RemoveSocketFile();
    acceptor_.open(endpoint_.protocol(), error);
    if (!error && path_.empty()) {
      acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
      acceptor_.bind(endpoint_, error);
    }
    if (!error) {
      acceptor_.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
      ErrorCode ignored;
      acceptor_.close(ignored);
      throw IOException(Format("Cannot listen on %1: %2", Describe(), error.message()));
    }
    if constexpr (std::is_same_v<Protocol, asio::ip::tcp>) {
      port_.store(acceptor_.local_endpoint().port(), std::memory_order_release);
    } else if (lstat(path_.c_str(), &bound_) != 0) {
      bound_ = {};
    }
  }

  std::string Describe() const {
    if constexpr (std::is_same_v<Protocol, asio::ip::tcp>) {
      return Format("127.0.0.1:%1", endpoint_.port());
    } else {
      return path_;
    }
  }

  void Accept() {
    acceptor_.async_accept(asio::make_strand(io_),
                           [this](const ErrorCode& error, typename Protocol::socket socket) {
                             if (error == asio::error::operation_aborted || !acceptor_.is_open()) {
                               return;
                             }
                             if (!error) {
                               Admit(std::move(socket));
                             }
                             Accept();
                           });
  }

  void Admit(typename Protocol::socket socket) {
    auto connection = std::make_shared<Connection<Protocol>>(std::move(socket), shared_);
    {
      const std::lock_guard lock(shared_->openMutex);
      shared_->open.insert(connection);
    }
    const bool placed = !shared_->stopping.load(std::memory_order_acquire) &&
                        (shared_->TakePlace() || (MakeRoom() && shared_->TakePlace()));
    if (!placed) {
      connection->Refuse(Refusal::kBusy);
      return;
    }
    connection->Start();
  }

  // With every place held, the connection that has waited longest for its next request gives its
  // place up, once it has waited the request time: a new caller is then turned away for no longer
  // than a silent connection is held, while a kept-alive caller keeps that long to ask again. Whether
  // a place was freed.
  bool MakeRoom() {
    const auto now = Connection<Protocol>::Clock::now();
    while (const auto oldest = OldestIdle(now - shared_->limits.requestTime)) {
      if (oldest->Evict()) {
        return true;
      }
    }
    return false;
  }

  // The connection that has waited longest for its next request, if it began to wait by `before`.
  std::shared_ptr<Connection<Protocol>> OldestIdle(
      typename Connection<Protocol>::Clock::time_point before) const {
    std::shared_ptr<Connection<Protocol>> oldest;
    auto oldestSince = before;
    const std::lock_guard lock(shared_->openMutex);
    for (const auto& open : shared_->open) {
      auto connection = std::static_pointer_cast<Connection<Protocol>>(open);
      const auto since = connection->IdleSince();
      if (since.has_value() && *since <= oldestSince) {
        oldest = std::move(connection);
        oldestSince = *since;
      }
    }
    return oldest;
  }

  void CloseConnections() {
    std::set<std::shared_ptr<void>> open;
    {
      const std::lock_guard lock(shared_->openMutex);
      open = shared_->open;
    }
    for (const auto& connection : open) {
      std::static_pointer_cast<Connection<Protocol>>(connection)->Close();
    }
  }

  // Only a socket goes: a file of any other kind at the path is someone's data, and binding then fails.
  void RemoveSocketFile() const {
    if (!path_.empty()) {
      struct stat status {};
      if (lstat(path_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        unlink(path_.c_str());
      }
    }
  }

  // The socket file that `Open` made, unless another listener has taken the path since. The check and
  // the removal hold the path's lock, so no listener binds the path between the two.
  void RemoveOwnSocketFile() const {
    if (path_.empty() || bound_.st_ino == 0) {
      return;
    }
    try {
      const PathLock locked(LockFile());
      struct stat status {};
      if (lstat(path_.c_str(), &status) == 0 && status.st_ino == bound_.st_ino &&
          status.st_dev == bound_.st_dev) {
        Platform::Faults::Pass("lindrel.HttpListener.RemoveOwnSocketFile");
        unlink(path_.c_str());
      }
    } catch (const IOException&) {
      // Left behind, the socket file is removed by the next listener of the path.
    }
  }

  // Holds an exclusive lock of the file `fd` while it lives; nothing for -1.
  class PathLock {
   public:
    explicit PathLock(int fd) : fd_(fd) {
      if (fd_ < 0) {
        return;
      }
      int locked = -1;
      do {
        locked = flock(fd_, LOCK_EX);
      } while (locked != 0 && errno == EINTR);
      if (locked != 0) {
        throw IOException(Format("Cannot lock the socket path's lock file: %1", std::strerror(errno)));
      }
    }
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;
    ~PathLock() {
      if (fd_ >= 0) {
        flock(fd_, LOCK_UN);
      }
    }

   private:
    const int fd_;
  };

  // What serialises the removal and binding of the socket file with every other listener of the path,
  // in any process: the file "<path>.lock" beside it, made once and never removed, so that all of them
  // lock the same file. -1 for a TCP listener.
  int LockFile() const {
    if (path_.empty()) {
      return -1;
    }
    if (!lockFile_) {
      const std::string lockPath = path_ + ".lock";
      lockFile_.Reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!lockFile_) {
        throw IOException(Format("Cannot open the lock file %1: %2", lockPath, std::strerror(errno)));
      }
    }
    return lockFile_.Get();
  }

  const typename Protocol::endpoint endpoint_;
  const std::string path_;
  const std::shared_ptr<Shared> shared_;
  std::atomic<uint16_t> port_{0};
  struct stat bound_ {};  // the socket file once bound, written by `Start` alone
  // The lock file of a pipe's path, opened by the first `LockFile`, under `stateMutex_`.
  mutable Platform::UniqueFd lockFile_;

  asio::io_context io_;
  // The acceptor is used on this strand only, so that closing it never meets an accept under way.
  asio::strand<asio::io_context::executor_type> acceptStrand_ = asio::make_strand(io_);
  typename Protocol::acceptor acceptor_{acceptStrand_};
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);

  std::mutex stateMutex_;  // guards `state_` and `ioThreads_`
  State state_ = State::kNew;
  std::vector<std::thread> ioThreads_;
};

}  // namespace

Ref<HttpListener> CreateTCPListener(uint16_t port, const Limits& limits) {
  return MakeRef<Listener<asio::ip::tcp>>(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                          std::string(), limits);
}

Ref<HttpListener> CreatePipeListener(std::string path, const Limits& limits) {
  std::string resolved = Platform::ResolvePath(path);
  if (resolved.empty() || resolved.size() >= sizeof(sockaddr_un::sun_path)) {
    throw InvalidArgumentException(Format("'%1' cannot be a socket's path", resolved));
  }
  asio::local::stream_protocol::endpoint endpoint(resolved);
  return MakeRef<Listener<asio::local::stream_protocol>>(std::move(endpoint), std::move(resolved), limits);
}

}  // namespace Lindrel::Http
