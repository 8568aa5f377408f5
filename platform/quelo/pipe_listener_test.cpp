#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "base/faults.h"
#include "base/scope_guard.h"
#include "lindrel/exception.h"
#include "quelo/http.h"
#include "testing/support.h"

namespace Lindrel::Http {
namespace {

bool IsSocket(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// A listener that stops after a successor took over its path leaves the successor's socket alone.
TEST(PipeListenerTest, StoppingRemovesOnlyTheSocketItBound) {
  const Testing::TempRoot root;
  const std::string path = Testing::RootPath() + "/browse-pipe";
  const Ref<HttpListener> first = CreatePipeListener(path);
  first->Start();
  const Ref<HttpListener> second = CreatePipeListener(path);
  second->Start();
  first->Stop();
  EXPECT_TRUE(IsSocket(path));
  second->Stop();
  EXPECT_FALSE(IsSocket(path));
}

// A stopping listener that has found its own socket at the path still holds the path when a new
// listener comes to bind it: the newcomer waits until the old file is gone, and keeps its own.
TEST(PipeListenerTest, ANewListenerBindsOnlyOnceAStoppingOneHasRemovedItsSocket) {
  const Testing::TempRoot root;
  const std::string path = Testing::RootPath() + "/browse-pipe";
  const Ref<HttpListener> first = CreatePipeListener(path);
  first->Start();
  const Ref<HttpListener> second = CreatePipeListener(path);
  std::future<void> stopped, started;
  // Whatever fails, the held stop goes on before its thread is waited for.
  const Platform::ScopeGuard released([] { Platform::Faults::Reset(); });
  Platform::Faults::Reset();
  Platform::Faults::Block("lindrel.HttpListener.RemoveOwnSocketFile");
  stopped = std::async(std::launch::async, [&] { first->Stop(); });
  ASSERT_TRUE(Testing::Eventually([] { return Platform::Faults::Fired() == 1; }));

  started = std::async(std::launch::async, [&] { second->Start(); });
  EXPECT_EQ(started.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "bound while the stopping listener was about to remove its socket";
  Platform::Faults::Release();
  stopped.get();
  started.get();
  EXPECT_TRUE(IsSocket(path));
  second->AddHandler("/", [](const HttpRequest& /*request*/, HttpResponse& /*response*/) {});
  const auto agent = CreateHttpUserAgent(CreatePipeConnectionSpec(path).Get(), CreateCookieStore().Get());
  EXPECT_EQ(agent->Send(HttpRequest{.method = "GET", .target = "/"}).status, 200);
  second->Stop();
  EXPECT_FALSE(IsSocket(path));
}

// A handler's thread is its own listener's worker and no other listener's.
TEST(PipeListenerTest, KnowsItsOwnWorkerThreads) {
  const Testing::TempRoot root;
  const Ref<HttpListener> served = CreatePipeListener(Testing::RootPath() + "/served-pipe");
  const Ref<HttpListener> other = CreatePipeListener(Testing::RootPath() + "/other-pipe");
  std::atomic<bool> ownWorker = false;
  std::atomic<bool> otherWorker = true;
  served->AddHandler("/", [&](const HttpRequest& /*request*/, HttpResponse& /*response*/) {
    ownWorker = served->IsWorkerThread();
    otherWorker = other->IsWorkerThread();
  });
  served->Start();
  const auto agent =
      CreateHttpUserAgent(CreatePipeConnectionSpec(served->GetPath()).Get(), CreateCookieStore().Get());
  EXPECT_EQ(agent->Send(HttpRequest{.method = "GET", .target = "/"}).status, 200);
  EXPECT_TRUE(ownWorker);
  EXPECT_FALSE(otherWorker);
  EXPECT_FALSE(served->IsWorkerThread());
  served->Stop();
}

// A connection that cannot be made names what it tried: the socket's path, or the address and port.
TEST(PipeListenerTest, AConnectionThatFailsNamesWhereItWasTried) {
  const Testing::TempRoot root;
  const std::string path = Testing::RootPath() + "/no-pipe";
  const Ref<HttpListener> stopped = CreateTCPListener(0);
  stopped->Start();
  const uint16_t port = stopped->GetPort();
  stopped->Stop();
  const std::pair<Ref<ConnectionSpec>, std::string> tries[] = {
      {CreatePipeConnectionSpec(path), "Cannot connect to " + path + ": "},
      {CreateTCPConnectionSpec("localhost", port),
       "Cannot connect to 127.0.0.1:" + std::to_string(port) + ": "},
      {CreateTCPConnectionSpec("::1", port), "Cannot connect to [::1]:" + std::to_string(port) + ": "}};
  for (const auto& [spec, said] : tries) {
    SCOPED_TRACE(said);
    const auto agent = CreateHttpUserAgent(spec.Get(), CreateCookieStore().Get());
    try {
      agent->Send(HttpRequest{.method = "GET", .target = "/"});
      ADD_FAILURE() << "connected";
    } catch (const Lindrel::IOException& failure) {
      EXPECT_EQ(failure.GetMessage().rfind(said, 0), 0U) << failure.GetMessage();
    }
  }
}

}  // namespace
}  // namespace Lindrel::Http
