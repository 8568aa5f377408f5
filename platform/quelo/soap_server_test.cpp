// The adapter server over real HTTP: calls of a native object through the SOAP stub adapter, faults,
// the validator, sessions by cookie, the listener's limits, and stopping under load.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/unique_fd.h"
#include "lindrel/app.h"
#include "quelo/request_context.h"
#include "quelo/runtime_fault.h"
#include "testing/support.h"
#include "testing_server.h"

namespace Quelo {
namespace {

using Testing::NativeSessionManager;
using Testing::SoapServer;

Lindrel::Ref<Array<std::string>> Keys(std::string key) {
  auto keys = Lindrel::MakeRef<Array<std::string>>();
  keys->Append(std::move(key));
  return keys;
}

TEST(SoapServer, CallsANativeObjectOverHttpAndKeepsTheLoginByCookie) {
  SoapServer soap;
  const auto manager = soap.Connect();

  Lindrel::Ref<Kiv::UserSession> session;
  manager->Login("root", "secret", std::nullopt, session);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->key, "key-of-root");
  EXPECT_EQ(session->userName, "root");
  // The session made for the call is kept because the login succeeded; a call that does not log in
  // leaves none.
  EXPECT_EQ(soap.Server()->GetSessions()->GetCount(), 1U);

  // The cookie carries the login to the next call, which needs it.
  manager->Logout();
  EXPECT_EQ(soap.Manager()->calls.load(), 2);

  // Without the login again, the validator refuses before the object sees the call.
  EXPECT_THROW(manager->Logout(), Kiv::Fault::NotAuthenticated::Exception);
  EXPECT_EQ(soap.Manager()->calls.load(), 2);
}

TEST(SoapServer, EndsALoginThatIdledOutWhenAnyCallArrives) {
  // The clock stands still so that only Advance moves it, and the inner block destroys the server
  // before real time returns.
  Platform::Clock::Freeze();
  {
    SoapServer soap;
    Lindrel::Ref<Kiv::UserSession> session;
    soap.Connect()->Login("root", "secret", std::nullopt, session);
    ASSERT_EQ(soap.Server()->GetSessions()->GetCount(), 1U);

    // Its caller never comes back; another caller's call ends it.
    Platform::Clock::Advance(SessionTable::kDefaultIdleTime + std::chrono::minutes(1));
    // The wrong password matters: the session made for this call is ended again, so the count
    // falls from 1 to 0. A successful login would leave a session of its own and hide whether the
    // old one ended.
    EXPECT_THROW(soap.Connect()->Login("root", "wrong", std::nullopt, session),
                 Kiv::Fault::InvalidLogin::Exception);
    EXPECT_EQ(soap.Server()->GetSessions()->GetCount(), 0U);
  }
  Platform::Clock::Resume();
}

TEST(SoapServer, AnswersFaultsAsTheirOwnClasses) {
  SoapServer soap;
  const auto manager = soap.Connect();
  Lindrel::Ref<Kiv::UserSession> session;

  EXPECT_THROW(manager->Login("root", "wrong", std::nullopt, session), Kiv::Fault::InvalidLogin::Exception);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(soap.Server()->GetSessions()->GetCount(), 0U) << "a failed login keeps no session";

  // An exception that is no fault arrives as a runtime fault with its text.
  manager->Login("root", "secret", std::nullopt, session);
  try {
    // The markup characters must be escaped in the answer and restored by the client for the text
    // to compare equal.
    manager->Terminate(Keys("the <text> & all").Get());
    FAIL() << "no fault";
  } catch (const RuntimeFault::Exception& fault) {
    EXPECT_EQ(fault.GetFault()->message, "the <text> & all");
  }

  // A reference to no object.
  auto agent = Lindrel::Http::CreateHttpUserAgent(
      Lindrel::Http::CreateTCPConnectionSpec("localhost", soap.Port()).Get(), nullptr);
  auto adapter = CreateSoapStubAdapter(agent.Get(), "/sdk", nullptr, nullptr);
  // Built by hand, since Connect gives a stub of the registered object. The type is right and only
  // the identifier is unknown, so the failure is one of lookup.
  const Lindrel::Ref<Kiv::SessionManager> nowhere = Lindrel::NarrowToType<Kiv::SessionManager>(
      CreateStub(GetMoType<Kiv::SessionManager>(),
                 MakeMoRef(GetMoType<Kiv::SessionManager>(), "nowhere").Get(), adapter.Get(), nullptr)
          .Get());
  try {
    nowhere->Login("root", "secret", std::nullopt, session);
    FAIL() << "no fault";
  } catch (const Fault::ManagedObjectNotFound::Exception& fault) {
    EXPECT_EQ(fault.GetFault()->obj->GetValue(), "nowhere");
  }
}

TEST(SoapServer, CarriesTheRequestContextToTheObject) {
  SoapServer soap;
  auto agent = Lindrel::Http::CreateHttpUserAgent(
      Lindrel::Http::CreateTCPConnectionSpec("127.0.0.1", soap.Port()).Get(), nullptr);
  auto adapter = CreateSoapStubAdapter(agent.Get(), "/sdk", nullptr, nullptr);
  auto context = CreateRequestContext();
  // Holds characters that XML must escape, so the check below covers the encoding of the context
  // as well as its transport.
  context->values[std::string(kOperationIdKey)] = "op-42 <&>";
  const Lindrel::Ref<Kiv::SessionManager> manager = Lindrel::NarrowToType<Kiv::SessionManager>(
      CreateStub(GetMoType<Kiv::SessionManager>(),
                 MakeMoRef(GetMoType<Kiv::SessionManager>(), NativeSessionManager::kId).Get(), adapter.Get(),
                 context.Get())
          .Get());
  Lindrel::Ref<Kiv::UserSession> session;
  manager->Login("root", "secret", std::nullopt, session);
  EXPECT_EQ(soap.Manager()->LastOperationId(), "op-42 <&>");
  // The context was only handed to the stub; it does not become the context of the calling thread.
  EXPECT_FALSE(GetRequestContextValue(kOperationIdKey).has_value()) << "no call is served on this thread";
}

// What a validator does, and what the call then sees.
class Scripted final : public ActivationValidator, public Lindrel::ObjectImpl {
 public:
  enum class Act { kAllow, kRefuseWithoutFault, kThrowFault, kThrowStd, kThrowInt, kThrowLindrel };
  explicit Scripted(Act act) : act_(act) {}

  bool Validate(Activation* activation) override {
    // The activation must already be the current one when the validator runs, so that code it
    // calls can find it.
    EXPECT_EQ(GetCurrentActivation(), activation);
    switch (act_) {
      case Act::kAllow:
        return true;
      case Act::kRefuseWithoutFault:
        return false;
      case Act::kThrowFault:
        // There is no break, as Throw leaves by an exception; if it returned, the next case would
        // throw instead.
        Lindrel::MakeRef<Kiv::Fault::InvalidLogin>()->Throw();
      case Act::kThrowStd:
        throw std::logic_error("validator broke");
      case Act::kThrowInt:
        // An int belongs to no exception class, so no message can be drawn from it and the server
        // answers with a fixed text.
        throw 7;
      case Act::kThrowLindrel:
        throw Lindrel::InvalidStateException("validator state");
    }
    return true;
  }

 private:
  const Act act_;
};

TEST(SoapServer, AValidatorRefusesByFalseAndByAnyException) {
  SoapServer soap;
  const auto manager = soap.Connect();
  struct Case {
    Scripted::Act act;
    const char* text;  // of the runtime fault; null for the validator's own fault
  };
  const Case cases[] = {
      {Scripted::Act::kRefuseWithoutFault, "The call was refused"},
      {Scripted::Act::kThrowFault, nullptr},
      {Scripted::Act::kThrowStd, "validator broke"},
      {Scripted::Act::kThrowInt, "unknown exception"},
      {Scripted::Act::kThrowLindrel, "validator state"},
  };
  // The same server and stub serve each case, so the server must still be able to answer after a
  // validator has thrown.
  for (const Case& c : cases) {
    soap.Server()->SetActivationValidator(Lindrel::MakeRef<Scripted>(c.act).Get());
    Lindrel::Ref<Kiv::UserSession> session;
    if (c.text == nullptr) {
      EXPECT_THROW(manager->Login("root", "secret", std::nullopt, session),
                   Kiv::Fault::InvalidLogin::Exception);
    } else {
      try {
        manager->Login("root", "secret", std::nullopt, session);
        // ADD_FAILURE records the failure and goes on, where FAIL would end the test and skip the
        // remaining cases.
        ADD_FAILURE() << "allowed: " << c.text;
      } catch (const RuntimeFault::Exception& fault) {
        EXPECT_EQ(fault.GetFault()->message, c.text);
      }
    }
  }
  EXPECT_EQ(soap.Manager()->calls.load(), 0) << "no refused call reached the object";
  soap.Server()->SetActivationValidator(Lindrel::MakeRef<Scripted>(Scripted::Act::kAllow).Get());
  Lindrel::Ref<Kiv::UserSession> session;
  manager->Login("root", "secret", std::nullopt, session);
  // The one allowed call is also the first one counted, which shows that the counter works and
  // that the zero above meant refusal.
  EXPECT_EQ(soap.Manager()->calls.load(), 1);
}

// A socket file that no process listens on any more, as a crash leaves it.
void LeaveStaleSocket(const std::string& path) {
  // Closing a bound Unix socket does not remove its file, so the file outlives the descriptor,
  // which closes as the function ends.
  const Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the address starts zeroed, so the path
  // stays null-terminated even when cut.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

TEST(SoapServer, ServesOverAUnixSocket) {
  ::Testing::TempRoot root;
  auto server = CreateDefaultAdapterServer();
  auto manager = Lindrel::MakeRef<NativeSessionManager>();
  server->RegisterObject(manager.Get());
  ::Testing::WriteFile("/var/run/drumel/data", "kept");
  auto misplaced = Lindrel::Http::CreatePipeListener("/var/run/drumel/data");
  // Start has to tell a socket from other files: the data file stays and Start throws, while the
  // stale socket below is replaced.
  EXPECT_THROW(misplaced->Start(), Lindrel::IOException) << "no socket replaces a file of data";
  EXPECT_EQ(::Testing::ReadFile("/var/run/drumel/data"), "kept");

  auto listener = Lindrel::Http::CreatePipeListener("/var/run/drumel/soap-pipe");
  // Put in place before Start, because bind fails on a path that exists; the listener must clear
  // the leftover first.
  LeaveStaleSocket(listener->GetPath());
  server->ServeSoap(listener.Get(), "/sdk", nullptr);
  listener->Start();

  auto agent = Lindrel::Http::CreateHttpUserAgent(
      Lindrel::Http::CreatePipeConnectionSpec(listener->GetPath()).Get(), nullptr);
  auto adapter = CreateSoapStubAdapter(agent.Get(), "/sdk", nullptr, nullptr);
  const Lindrel::Ref<Kiv::SessionManager> stub = Lindrel::NarrowToType<Kiv::SessionManager>(
      CreateStub(GetMoType<Kiv::SessionManager>(),
                 MakeMoRef(GetMoType<Kiv::SessionManager>(), NativeSessionManager::kId).Get(), adapter.Get(),
                 nullptr)
          .Get());
  Lindrel::Ref<Kiv::UserSession> session;
  stub->Login("root", "secret", std::nullopt, session);
  EXPECT_EQ(session->userName, "root");
  listener->Stop();
  EXPECT_NE(access(listener->GetPath().c_str(), F_OK), 0) << "the socket file is gone";
}

TEST(SoapServer, AStoppingPipeListenerLeavesTheSocketOfItsSuccessor) {
  ::Testing::TempRoot root;
  auto before = Lindrel::Http::CreatePipeListener("/var/run/drumel/soap-pipe");
  before->Start();
  auto after = Lindrel::Http::CreatePipeListener("/var/run/drumel/soap-pipe");
  // Takes over the path, so from here the file belongs to `after` although `before` has not
  // stopped yet.
  after->Start();  // as a restart does while the old one is still stopping
  // `before` must notice that the file at its path is no longer its own; removing it by name alone
  // would cut off new clients.
  before->Stop();
  EXPECT_EQ(access(after->GetPath().c_str(), F_OK), 0) << "the old listener took the new one's socket";
  after->Stop();
  // The owner of the file does remove it, so the check above does not pass merely because Stop
  // never removes anything.
  EXPECT_NE(access(after->GetPath().c_str(), F_OK), 0);
}

TEST(SoapServer, RegistersInTheApplicationsRegistryToo) {
  auto server = CreateDefaultAdapterServer();
  auto manager = Lindrel::MakeRef<NativeSessionManager>();
  // The application must exist before RegisterObject is called, which then puts the object into
  // its registry as well as the server's.
  Lindrel::Service::InitApp(nullptr);
  server->RegisterObject(manager.Get());
  // A taken identifier is refused, even for the same object, and the single identifier listed
  // below shows that the first registration is intact.
  EXPECT_THROW(server->RegisterObject(manager.Get()), Lindrel::AlreadyExistsException);
  Lindrel::Service::ObjectRegistry& registry = Lindrel::Service::GetApp()->GetObjectRegistry();
  EXPECT_EQ(registry.Lookup(NativeSessionManager::kId).Get(), static_cast<Lindrel::Object*>(manager.Get()));
  EXPECT_EQ(server->GetObjectIds(), std::vector<std::string>{NativeSessionManager::kId});
  server->UnregisterObject(manager->_GetRef());
  EXPECT_EQ(registry.Lookup(NativeSessionManager::kId), nullptr);
  EXPECT_EQ(server->LookupObject(NativeSessionManager::kId), nullptr);
  server->UnregisterObject(manager->_GetRef());  // unknown: nothing
  Lindrel::Service::ShutdownApp();
}

}  // namespace
}  // namespace Quelo
