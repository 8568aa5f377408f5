// The listener's limits of size and time: each bad request gets its answer within fixed time, its
// connection closes, and other callers go on being served.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "testing/support.h"
#include "testing_server.h"

namespace Quelo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The cases below are built around these numbers: 2000 bytes of header and 5120 or 10000 bytes of
// body exceed the sizes, and a request time of 300 ms lets a stalled request fail well within the
// 2000 ms that the first test allows.
constexpr Lindrel::Http::Limits kTightLimits = {.maxHeaderBytes = 1024,
                                                .maxBodyBytes = 4096,
                                                .requestTime = milliseconds(300),
                                                .idleTime = milliseconds(2000),
                                                .writeTime = milliseconds(1000),
                                                .maxConnections = 64,
                                                .workers = 4};

// A client that writes what it is told, byte for byte.
class RawClient {
 public:
  // A failed `socket` needs no check of its own: `connect` then fails on the bad descriptor and
  // throws.
  explicit RawClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect");
    }
  }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // `send` may take only a part, hence the loop. Without MSG_NOSIGNAL, writing to a connection
      // that the server has closed would raise SIGPIPE and end the whole test program.
      const ssize_t sent = send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        return;  // the server may have closed already
      }
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }

  // What arrives until the server closes, a whole response with a length has come, or the deadline
  // passes.
  std::string ReadUntilClosed(milliseconds deadline, bool& closed) {
    std::string received;
    const auto end = Clock::now() + deadline;
    // Becomes true only when `recv` reports the end or an error; running into the deadline leaves
    // it false, which lets callers tell a closed connection from a silent one.
    closed = false;
    while (Clock::now() < end) {
      pollfd wait{fd_.Get(), POLLIN, 0};
      // Computed anew each round, so that an answer trickling in cannot stretch the deadline. It
      // is clamped at 0 because a negative timeout makes `poll` wait without limit.
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
      if (poll(&wait, 1, static_cast<int>(std::max<int64_t>(left, 0))) <= 0) {
        break;
      }
      char buffer[4096];
      const ssize_t got = recv(fd_.Get(), buffer, sizeof buffer, 0);
      // A reset counts as closed just like an orderly end.
      if (got <= 0) {
        closed = true;
        break;
      }
      received.append(buffer, static_cast<size_t>(got));
      if (!waitForClose_ && IsWhole(received)) {
        break;
      }
    }
    return received;
  }

  // Whether to read on after a whole response, to see the connection close.
  void WaitForClose(bool wait) { waitForClose_ = wait; }

 private:
  // Adds the end of the head, its 4 bytes of blank line and the announced length. In "HTTP/1.1 200
  // OK", "Content-Length: 2", blank line, "ok", the head ends at 34, so 34 + 4 + 2 = 40 bytes make
  // it whole. The 16 is the length of "Content-Length: "; a match beyond the head belongs to the
  // body and does not count. Without that field the answer is never whole, and reading goes on to
  // the close or the deadline.
  static bool IsWhole(const std::string& received) {
    const size_t end = received.find("\r\n\r\n");
    const size_t length = received.find("Content-Length: ");
    if (end == std::string::npos || length == std::string::npos || length > end) {
      return false;
    }
    return received.size() >= end + 4 + std::stoul(received.substr(length + 16));
  }

  Platform::UniqueFd fd_;
  bool waitForClose_ = true;
};

// Ends without the blank line, so that each case adds its own fields and closes the head itself,
// or leaves it open.
constexpr std::string_view kHead = "POST /sdk HTTP/1.1\r\nHost: localhost\r\n";

TEST(HttpLimits, EachBadRequestGetsItsAnswerInTimeAndItsConnectionCloses) {
  Testing::SoapServer soap(kTightLimits);
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const std::string bigHeader = std::string(kHead) + "X-Big: " + std::string(2000, 'a') + "\r\n\r\n";
  const std::string bigBody = std::string(kHead) + "Content-Length: 10000\r\n\r\n" + std::string(10000, 'x');
  std::string bigChunked = std::string(kHead) + "Transfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: 400 is 1024 bytes. Four chunks reach the limit of 4096 exactly
  // and the fifth passes it. As no length is announced, the listener can find this out only by
  // counting while it reads.
  for (int i = 0; i < 5; ++i) {
    bigChunked += "400\r\n" + std::string(1024, 'x') + "\r\n";
  }
  bigChunked += "0\r\n\r\n";
  const Case cases[] = {
      {"header too large", bigHeader, "431"},
      {"body too large", bigBody, "413"},
      {"chunked body too large", bigChunked, "413"},
      {"bad chunk size", std::string(kHead) + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n", "400"},
      {"bad request line", "GARBAGE\r\n\r\n", "400"},
      {"bad header", std::string(kHead) + "No colon here\r\n\r\n", "400"},
      {"stalled body", std::string(kHead) + "Content-Length: 100\r\n\r\nabc", "408"},
      {"stalled header", "POST /sdk HTTP/1.1\r\nHo", "408"},
  };
  // Each case needs a fresh connection, since the server is expected to close the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(soap.Port());
    const auto start = Clock::now();
    client.Send(c.request);
    bool closed = false;
    const std::string answer = client.ReadUntilClosed(milliseconds(3000), closed);
    EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status)) << answer;
    EXPECT_TRUE(closed);
    // Tighter than the 3000 ms of the read, so an answer that comes late fails here even though it
    // was read.
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
  }
}

TEST(HttpLimits, AnswersWhatIsNoSoapCallWithAnHttpErrorOrAFault) {
  Testing::SoapServer soap(kTightLimits);
  // An exception from a handler must become a 500 for its caller and must not end the listener.
  soap.Listener()->AddHandler("/boom", [](const Lindrel::Http::HttpRequest&, Lindrel::Http::HttpResponse&) {
    throw std::runtime_error("boom");
  });
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    const char* body;  // a part of the answer's body
  };
  // Announces the exact size of the body, so these requests are complete and fail for their
  // content, not for their framing or for time.
  const auto post = [](std::string_view path, std::string_view body) {
    return "POST " + std::string(path) +
           " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
  };
  const Case cases[] = {
      {"not XML", post("/sdk", "<<<"), "500", "ClientFaultCode"},
      {"a DOCTYPE", post("/sdk", "<!DOCTYPE x [<!ENTITY a 'b'>]><x/>"), "500", "ClientFaultCode"},
      {"no envelope", post("/sdk", "<x/>"), "500", "ClientFaultCode"},
      {"unknown method",
       post("/sdk",
            "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
            "<Nothing><_this type=\"SessionManager\">ha-sessionmgr</_this></Nothing></soapenv:Body>"
            "</soapenv:Envelope>"),
       "500", "SessionManager has no method Nothing"},
      {"unknown parameter",
       post("/sdk",
            "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
            "<Login><_this type=\"SessionManager\">ha-sessionmgr</_this><who>x</who></Login></soapenv:Body>"
            "</soapenv:Envelope>"),
       "500", "InvalidArgument"},
      {"GET", "GET /sdk HTTP/1.1\r\nHost: localhost\r\n\r\n", "405", ""},
      {"unknown path", post("/elsewhere", "x"), "404", ""},
      {"throwing handler", post("/boom", "x"), "500", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(soap.Port());
    client.WaitForClose(false);  // the connection stays open after these
    client.Send(c.request);
    bool closed = false;
    // The 500 ms are only an upper bound: with `WaitForClose(false)` the read returns as soon as
    // the announced length has arrived.
    const std::string answer = client.ReadUntilClosed(milliseconds(500), closed);
    EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status)) << answer;
    EXPECT_NE(answer.find(c.body), std::string::npos) << answer;
  }
  // None of these requests may reach the manager, not even the Login with a parameter too many: it
  // has to be refused before the call is made.
  EXPECT_EQ(soap.Manager()->calls.load(), 0);
}

TEST(HttpLimits, CallersAreServedWhileOthersStall) {
  Lindrel::Http::Limits limits = kTightLimits;
  // Longer than the 2000 ms checked at the end, so that the stalled requests last through the
  // whole measurement. With 300 ms they would time out early and hide a worker that had waited for
  // them.
  limits.requestTime = milliseconds(5000);
  Testing::SoapServer soap(limits);
  std::vector<std::unique_ptr<RawClient>> stallers;
  // Three stalled requests for each worker, 12 against 4: if reading a body held a worker, none
  // would be left for the logins. Together with the manager's connection they stay below the cap
  // of 64.
  for (size_t i = 0; i < 3 * limits.workers; ++i) {
    stallers.push_back(std::make_unique<RawClient>(soap.Port()));
    // Announces 50 bytes and sends 3, so the request never becomes complete.
    stallers.back()->Send("POST /sdk HTTP/1.1\r\nContent-Length: 50\r\n\r\nabc");
  }
  const auto manager = soap.Connect();
  const auto start = Clock::now();
  for (int i = 0; i < 20; ++i) {
    Lindrel::Ref<Kiv::UserSession> session;
    manager->Login("root", "secret", std::nullopt, session);
  }
  // Well below the request time of 5000 ms, so even a single wait for a stalled request would
  // break the limit.
  EXPECT_LT(Clock::now() - start, milliseconds(2000)) << "no caller waited for the stalled ones";
}

TEST(HttpLimits, RefusesConnectionsBeyondTheCap) {
  Lindrel::Http::Limits limits = kTightLimits;
  limits.maxConnections = 2;
  // The silent connections hold their places for the request time: long enough for the third to come.
  limits.requestTime = milliseconds(5000);
  Testing::SoapServer soap(limits);
  RawClient first(soap.Port());
  RawClient second(soap.Port());
  RawClient third(soap.Port());
  bool closed = false;
  // The third client sends nothing: the refusal comes on connecting, not in answer to a request.
  // Its deadline lies before the end of the request time, so no place can have become free by
  // then.
  EXPECT_TRUE(third.ReadUntilClosed(milliseconds(2000), closed).starts_with("HTTP/1.1 503"));
  EXPECT_TRUE(closed);
}

// A listener that answers 200 at "/x".
Lindrel::Ref<Lindrel::Http::HttpListener> StartAnsweringListener(const Lindrel::Http::Limits& limits) {
  // Port 0 lets the system choose a free port, which the tests then ask for with `GetPort`.
  auto listener = Lindrel::Http::CreateTCPListener(0, limits);
  listener->AddHandler("/x", [](const Lindrel::Http::HttpRequest&, Lindrel::Http::HttpResponse&) {});
  listener->Start();
  return listener;
}

// Whether a request on the client's connection is answered 200, which leaves the connection open.
bool Served(RawClient& client) {
  client.WaitForClose(false);
  // On a connection that the server has closed, `Send` gives up quietly and the read returns
  // nothing, so the result is false and no exception is thrown.
  client.Send("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  bool closed = false;
  return client.ReadUntilClosed(milliseconds(5000), closed).starts_with("HTTP/1.1 200");
}

// An idle time far beyond every wait of these tests, so that nothing passes by waiting for it.
constexpr Lindrel::Http::Limits kLongIdleLimits = {
    .requestTime = milliseconds(300), .idleTime = milliseconds(60'000), .maxConnections = 2, .workers = 2};

// The two connections just fill the cap of 2, so neither has to make room for the other, and what
// closes the silent one is its time alone.
TEST(HttpLimits, HoldsASilentConnectionForTheRequestTimeAndAKeptAliveOneForTheIdleTime) {
  const auto listener = StartAnsweringListener(kLongIdleLimits);
  RawClient kept(listener->GetPort());
  ASSERT_TRUE(Served(kept));

  const auto start = Clock::now();
  RawClient silent(listener->GetPort());
  bool closed = false;
  // The deadline is a third of the idle time, so a close within it cannot come from the idle
  // limit. A connection that never sent a byte is closed without an answer, unlike the half-sent
  // header above, which gets a 408.
  EXPECT_EQ(silent.ReadUntilClosed(milliseconds(20'000), closed), "") << "nothing was asked";
  EXPECT_TRUE(closed);
  // The start was taken before connecting, so the measured time cannot come out shorter than the
  // server's own wait.
  EXPECT_GE(Clock::now() - start, kLongIdleLimits.requestTime);

  // Accepted after the kept-alive connection's answer, the silent one has outlasted the request time
  // since then; the kept-alive one may still ask again.
  EXPECT_TRUE(Served(kept));
}

TEST(HttpLimits, ServesANewCallerOnceTheConnectionsThatFillTheCapHaveHadTheRequestTime) {
  // Runs once with connections that never asked and once with served ones that idle, each time on
  // a fresh listener with both places taken.
  for (const bool keptAlive : {false, true}) {
    SCOPED_TRACE(keptAlive ? "idle kept-alive connections" : "silent connections");
    const auto listener = StartAnsweringListener(kLongIdleLimits);
    // Each kept-alive connection asks at once, as its first request must come within the request time.
    RawClient first(listener->GetPort());
    if (keptAlive) {
      ASSERT_TRUE(Served(first));
    }
    RawClient second(listener->GetPort());
    if (keptAlive) {
      ASSERT_TRUE(Served(second));
    }
    // Newcomers are turned away until a connection in place has had its request time, so each try
    // connects anew. The 20 seconds stay far below the idle time of 60, so success means that a
    // place was given up before its idle time was over.
    EXPECT_TRUE(::Testing::Eventually(
        [&] {
          RawClient newcomer(listener->GetPort());
          return Served(newcomer);
        },
        std::chrono::seconds(20)));
    if (keptAlive) {
      // Exactly one of the two must still be served: if both were, no place had been given up, and
      // if neither, more was cut than needed.
      EXPECT_NE(Served(first), Served(second)) << "one place was needed, and one connection gave it up";
    }
  }
}

TEST(HttpLimits, StopStartsNoCallThatWaitedForAWorker) {
  Lindrel::Http::Limits limits = kTightLimits;
  // With a single worker, held by the first call, the second call can only queue.
  limits.workers = 1;
  const auto listener = Lindrel::Http::CreateTCPListener(0, limits);
  std::atomic<int> started{0};
  std::atomic<bool> held{true};
  listener->AddHandler("/x", [&](const Lindrel::Http::HttpRequest&, Lindrel::Http::HttpResponse&) {
    started.fetch_add(1);
    // Keeps the worker busy until the test lets it go, so the order of events does not depend on
    // timing.
    while (held.load()) {
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  listener->Start();
  RawClient running(listener->GetPort());
  running.Send("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // The second client may come only once the first call is in the handler; otherwise it could take
  // the worker itself.
  ASSERT_TRUE(::Testing::Eventually([&] { return started.load() == 1; }));
  RawClient waiting(listener->GetPort());
  waiting.Send("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::this_thread::sleep_for(milliseconds(200));  // its call waits for the one worker

  // Runs on a thread of its own because `Stop` waits for the handler, which ends only when this
  // thread clears `held`. Called directly here, it would never return.
  std::thread stopper([&] { listener->Stop(); });
  bool closed = false;
  // `held` is still true at this point, so a close seen here comes while the call is running.
  running.ReadUntilClosed(milliseconds(5000), closed);
  EXPECT_TRUE(closed) << "the stop cuts the connections before it waits for the worker";
  // Must come before the join, which would otherwise wait for a handler that never ends.
  held = false;
  stopper.join();
  // Read after the join, when `Stop` has returned; a queued call that had been started would make
  // this 2.
  EXPECT_EQ(started.load(), 1) << "the waiting call ran after the stop had begun";
}

TEST(HttpLimits, AnswersAHandlersHeaderThatWouldSplitTheResponseWithAnError) {
  const auto listener = Lindrel::Http::CreateTCPListener(0, kTightLimits);
  // The handler registered for "/x" also gets the paths below it, and the target tells it whether
  // to spoil the name or the value.
  listener->AddHandler("/x",
                       [](const Lindrel::Http::HttpRequest& request, Lindrel::Http::HttpResponse& response) {
                         // Such as a handler that echoes what the caller sent.
                         response.headers.Add(request.target == "/x/name" ? "X-A\r\nX-Injected" : "X-A",
                                              request.target == "/x/value" ? "a\r\nX-Injected: 1" : "a");
                       });
  listener->Start();
  // Name and value are tried apart, as either could carry a line break into the head of the
  // answer.
  for (const std::string_view target : {"/x/name", "/x/value"}) {
    RawClient client(listener->GetPort());
    client.WaitForClose(false);
    client.Send("GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    bool closed = false;
    const std::string answer = client.ReadUntilClosed(milliseconds(2000), closed);
    // The whole answer is replaced by an error; it is not sent with the bad field left out.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 500")) << answer;
    EXPECT_EQ(answer.find("X-Injected"), std::string::npos) << answer;
  }

  // And the user agent sends no such header either.
  const auto agent = Lindrel::Http::CreateHttpUserAgent(
      Lindrel::Http::CreateTCPConnectionSpec("localhost", listener->GetPort()).Get(), nullptr);
  Lindrel::Http::HttpRequest request;
  request.method = "GET";
  request.target = "/x";
  request.headers.Add("X-A", "a\r\nX-Injected: 1");
  EXPECT_THROW(agent->Send(request), Lindrel::InvalidArgumentException);
  // Removes the bad header, so that the next refusal can come only from the cookie.
  request.headers = {};
  // The store accepts the value; the refusal comes when `Send` builds the header from it.
  agent->GetCookieStore()->Set("c", "1\r\nX-Injected: 1");
  EXPECT_THROW(agent->Send(request), Lindrel::InvalidArgumentException);
  // Overwrites the bad value under the same name. The request that follows shows that the refusals
  // left the agent usable.
  agent->GetCookieStore()->Set("c", "1");
  EXPECT_EQ(agent->Send(request).status, 200);
}

}  // namespace
}  // namespace Quelo
