// The server under load: the validator swapped while calls run, and stops while callers keep calling.
// Run under the thread sanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "quelo/runtime_fault.h"
#include "testing_server.h"

namespace Quelo {
namespace {

// Both tests scale their expected totals by this: 8 clients making 150 calls each must account for
// 1200 outcomes.
constexpr int kClients = 8;

// Throws a text of its own, by which the clients tell a refusal by this validator from any other
// failure.
class Refuser final : public ActivationValidator, public Lindrel::ObjectImpl {
 public:
  bool Validate(Activation* /*activation*/) override { throw std::runtime_error("refused by the swap"); }
};

// Clients log in while another thread keeps replacing the validator. Each call must end either
// allowed or refused with the Refuser's text; anything else, such as a call caught between two
// validators, lands in other and fails the test.
TEST(ServerLoad, SwappingTheValidatorWhileCallsRunGivesEachCallOneOfThem) {
  Testing::SoapServer soap;
  std::atomic<bool> done{false};
  std::atomic<int> allowed{0}, refused{0}, other{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      const auto manager = soap.Connect();
      for (int call = 0; call < 150; ++call) {
        Lindrel::Ref<Kiv::UserSession> session;
        try {
          manager->Login("root", "secret", std::nullopt, session);
          allowed.fetch_add(1);
        } catch (const RuntimeFault::Exception& fault) {
          (fault.GetFault()->message == "refused by the swap" ? refused : other).fetch_add(1);
        } catch (...) {
          other.fetch_add(1);
        }
      }
    });
  }
  std::thread swapper([&] {
    // The array's references keep the validators alive until the swapper ends, which is after the
    // last client call. The index cycles 0, 1, 2, 0, so the server goes from refusing to allowing
    // to having no validator at all.
    const Lindrel::Ref<ActivationValidator> validators[] = {
        Lindrel::MakeRef<Refuser>(), Lindrel::MakeRef<Testing::LoginValidator>(), nullptr};
    for (int swap = 0; !done.load(); ++swap) {
      soap.Server()->SetActivationValidator(validators[swap % 3].Get());
      std::this_thread::yield();
    }
  });
  for (std::thread& client : clients) {
    client.join();
  }
  // Set only once the clients are joined, so the swapping lasts as long as there are calls to
  // disturb.
  done.store(true);
  swapper.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(allowed.load() + refused.load(), kClients * 150);
  // The manager's count must match the allowed logins: a refused call must not have reached the
  // object.
  EXPECT_EQ(soap.Manager()->calls.load(), allowed.load());
}

// An object that takes its time, so that stops meet calls under way.
class SlowManager final : public Kiv::SessionManager, public Lindrel::ObjectImpl {
 public:
  MoRef* _GetRef() const override { return reference_.Get(); }
  void Login(const std::string& /*userName*/, const std::string& /*password*/,
             const Lindrel::Optional<std::string>& /*locale*/,
             Lindrel::Ref<Kiv::UserSession>& result) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    result = Lindrel::MakeRef<Kiv::UserSession>();
  }
  void Logout() override {}
  void Terminate(Array<std::string>* /*sessionId*/) override {}

 private:
  // The id must equal the one the clients pass to MakeMoRef, or their calls would not find this
  // object.
  const Lindrel::Ref<MoRef> reference_ = Lindrel::MakeRef<MoRef>("SessionManager", "slow");
};

TEST(ServerLoad, StopsCleanlyWhileCallersKeepCalling) {
  for (int run = 0; run < 5; ++run) {
    auto server = CreateDefaultAdapterServer();
    server->RegisterObject(Lindrel::MakeRef<SlowManager>().Get());
    // Port 0 lets the system pick a free port, so the runs don't collide; clients learn the number
    // from GetPort after Start.
    auto listener = Lindrel::Http::CreateTCPListener(0);
    server->ServeSoap(listener.Get(), "/sdk", nullptr);
    listener->Start();
    std::atomic<int> served{0}, failed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      // The port is read here, in the main thread, and copied into the lambda, so a client needs
      // nothing from the listener while it is being stopped.
      clients.emplace_back([&, port = listener->GetPort()] {
        auto agent = Lindrel::Http::CreateHttpUserAgent(
            Lindrel::Http::CreateTCPConnectionSpec("localhost", port).Get(), nullptr);
        auto adapter = CreateSoapStubAdapter(agent.Get(), "/sdk", nullptr, nullptr);
        const Lindrel::Ref<Kiv::SessionManager> stub = Lindrel::NarrowToType<Kiv::SessionManager>(
            CreateStub(GetMoType<Kiv::SessionManager>(),
                       MakeMoRef(GetMoType<Kiv::SessionManager>(), "slow").Get(), adapter.Get(), nullptr)
                .Get());
        // Calls until the server is gone: each ends with an answer or a failure to reach it.
        for (int failures = 0; failures < 3;) {
          Lindrel::Ref<Kiv::UserSession> session;
          try {
            stub->Login("root", "secret", std::nullopt, session);
            served.fetch_add(1);
          } catch (const Lindrel::IOException&) {
            // Failures are counted over the client's whole life, not in a row, and the third ends
            // its loop. Only IOException is expected: any other exception would leave the thread
            // function and terminate the process.
            ++failures;
            failed.fetch_add(1);
          }
        }
      });
    }
    // Stopping waits for 40 answers, about five per client, so that it meets connected clients
    // with calls in progress rather than an idle server.
    while (served.load() < 40) {
      std::this_thread::yield();
    }
    const auto start = std::chrono::steady_clock::now();
    listener->Stop();
    // The limit covers Stop alone, as the clients are joined afterwards and may still be
    // collecting their failures.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (std::thread& client : clients) {
      client.join();
    }
    // Each client leaves only after three failures, so eight clients give at least 24.
    EXPECT_GE(failed.load(), 3 * kClients);
  }
}

}  // namespace
}  // namespace Quelo
