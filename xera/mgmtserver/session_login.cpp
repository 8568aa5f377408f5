// Browser logins at the local host agent: the login itself, its record in the session, logout, and the
// termination of the agent's session.

#include "access_checker.h"
#include "kiv/base_types.h"
#include "lindrel/format.h"
#include "mgmt_server.h"
#include "pybrel/fault.h"
#include "quelo/http.h"
#include "quelo/request_context.h"
#include "quelo/soap_stub_adapter.h"
#include "session_auth_data.h"

namespace Xera {
namespace {

constexpr const char* kAgentPath = "/sdk";
constexpr const char* kAgentVersion = "kiv.version.version13";
constexpr const char* kLocalHostName = "localhost";
constexpr const char* kLoopbackAddress = "127.0.0.1";
constexpr const char* kServiceInstanceId = "ServiceInstance";
constexpr const char* kRealUserKey = "realUser";

// The caller as the log lines show it: the session's address, its TCP peer, or loopback.
std::string ClientAddressOf(const Lindrel::Session* session) {
  if (session == nullptr) {
    return kLoopbackAddress;
  }
  if (!session->GetClientAddress().empty()) {
    return session->GetClientAddress();
  }
  if (const auto* tcp = dynamic_cast<const Lindrel::System::TCPBindingInfo*>(session->GetBindingInfo())) {
    return tcp->GetAddress();
  }
  return kLoopbackAddress;
}

Lindrel::Session* CurrentSession() {
  const Quelo::Activation* activation = Quelo::GetCurrentActivation();
  return activation != nullptr ? activation->GetSession() : nullptr;
}

// The session's record of this module; a record of another module is a caller's mistake.
Lindrel::Ref<XeraMgmtSessionAuthData> RecordOf(const Lindrel::Session& session) {
  const Lindrel::Ref<Lindrel::SessionAuthData> data = session.GetAuthData();
  if (data == nullptr) {
    return nullptr;
  }
  return Lindrel::NarrowToType<XeraMgmtSessionAuthData>(data);
}

template <typename Interface>
Lindrel::Ref<Interface> StubOf(Quelo::MoRef* reference, Quelo::StubAdapter* adapter,
                               Quelo::RequestContext* context) {
  const Lindrel::Ref<Quelo::ManagedObject> stub =
      Quelo::CreateStub(Quelo::GetMoType<Interface>(), reference, adapter, context);
  return stub != nullptr ? Lindrel::NarrowToType<Interface>(stub) : nullptr;
}

}  // namespace

Lindrel::Ref<Quelo::MoRef> XeraMgmtAccessChecker::CachedSessionManager() {
  const std::lock_guard lock(sessionManagerMutex_);
  return sessionManager_;
}

// The agent's session manager, asked of its service instance once and kept for the process's life.
Lindrel::Ref<Quelo::MoRef> XeraMgmtAccessChecker::SessionManagerOf(Quelo::StubAdapter& adapter) {
  if (Lindrel::Ref<Quelo::MoRef> known = CachedSessionManager()) {
    return known;
  }
  Quelo::ManagedType* type = Quelo::GetMoType<Kiv::ServiceInstance>();
  const auto instance =
      StubOf<Kiv::ServiceInstance>(Quelo::MakeMoRef(type, kServiceInstanceId), &adapter, nullptr);
  Lindrel::Ref<Kiv::ServiceInstanceContent> content;
  instance->RetrieveContent(content);
  if (content == nullptr || content->sessionManager == nullptr) {
    return nullptr;
  }
  const std::lock_guard lock(sessionManagerMutex_);
  if (sessionManager_ == nullptr) {
    sessionManager_ = content->sessionManager;
  }
  return sessionManager_;
}

// A stub adapter of its own over a user agent with `cookies`.
Lindrel::Ref<Quelo::SoapStubAdapter> XeraMgmtAccessChecker::AgentAdapter(
    Lindrel::Http::CookieStore* cookies) {
  const auto agent = Lindrel::Http::CreateHttpUserAgent(
      Lindrel::Http::CreateTCPConnectionSpec(
          kLocalHostName, static_cast<uint16_t>(XeraMgmtServer::GetInstance().GetHostAgentPort())),
      cookies);
  return Quelo::CreateSoapStubAdapter(agent, kAgentPath, Quelo::FindVersionByIxdalName(kAgentVersion),
                                      logger_);
}

bool XeraMgmtAccessChecker::Authenticate(const std::string& user, const std::string& password) {
  if (user.empty()) {
    return false;
  }
  Lindrel::Session* session = CurrentSession();
  const std::string client = ClientAddressOf(session);
  try {
    if (session == nullptr) {
      throw Lindrel::InvalidStateException("The login has no session to bind");
    }
    // A connection of this login alone, so that its cookie is the user's.
    const Lindrel::Ref<Lindrel::Http::CookieStore> cookies = Lindrel::Http::CreateCookieStore();
    const Lindrel::Ref<Quelo::SoapStubAdapter> adapter = AgentAdapter(cookies);
    const Lindrel::Ref<Quelo::MoRef> manager = SessionManagerOf(*adapter);
    const auto sessions =
        manager != nullptr ? StubOf<Kiv::SessionManager>(manager, adapter, nullptr) : nullptr;
    if (sessions == nullptr) {
      return false;
    }
    Lindrel::Ref<Kiv::UserSession> login;
    sessions->Login(user, password, std::nullopt, login);
    if (login == nullptr) {
      return false;
    }
    const Lindrel::Ref<XeraMgmtSessionAuthData> record(new XeraMgmtSessionAuthData(
        user, client, cookies->Get(Quelo::kSessionCookieName).value_or(""), login->key, login->loginTime));
    session->SetAuthData(record);
    logger_->Verbose("User %1@%2 was authenticated successfully", user, client);
    return true;
  } catch (const Lindrel::Exception& refusal) {
    logger_->Warning("User %1@%2 was rejected: %3", user, client, Pybrel::DescribeException(refusal));
    return false;
  }
}

void XeraMgmtAccessChecker::Logout(Lindrel::Session* session) {
  if (session == nullptr) {
    return;
  }
  const Lindrel::Ref<XeraMgmtSessionAuthData> record = RecordOf(*session);
  if (record == nullptr) {
    return;
  }
  session->SetAuthData(nullptr);
  const std::string key = record->TakeKey();
  if (!key.empty()) {
    TerminatePlendSession(record->GetUserName(), key);
  }
  logger_->Verbose("User %1@%2 logged out (login time: %3)", record->GetUserName(),
                   record->GetClientAddress(), record->GetLoginTime().ToShortString());
}

void XeraMgmtAccessChecker::TerminatePlendSession(const std::string& name, const std::string& key) {
  try {
    const Lindrel::Ref<Quelo::MoRef> manager = CachedSessionManager();
    if (manager == nullptr) {
      return;
    }
    const Lindrel::Ref<Pybrel::SoapConnection> connection =
        XeraMgmtServer::GetInstance().GetLocalConnection();
    const Lindrel::Ref<Quelo::RequestContext> context = Quelo::CreateRequestContext();
    context->values[kRealUserKey] = name;
    const auto sessions = StubOf<Kiv::SessionManager>(manager, connection->GetStubAdapter(), context);
    const auto keys = Lindrel::MakeRef<Quelo::Array<std::string>>();
    keys->GetValues().push_back(key);
    sessions->Terminate(keys);
  } catch (const Lindrel::Exception&) {
    // The agent forgets a session that idles out, so a termination that fails loses nothing for good.
  }
}

std::string XeraMgmtAccessChecker::GetCallerCookieId() {
  const Lindrel::Session* session = CurrentSession();
  if (session == nullptr) {
    return "";
  }
  const Lindrel::Ref<XeraMgmtSessionAuthData> record = RecordOf(*session);
  return record != nullptr ? record->GetCookie() : "";
}

Lindrel::Ref<Quelo::StubAdapter> XeraMgmtAccessChecker::GetCallerAgentAdapter() {
  const std::string cookie = GetCallerCookieId();
  if (cookie.empty()) {
    return nullptr;
  }
  const Lindrel::Ref<Lindrel::Http::CookieStore> cookies = Lindrel::Http::CreateCookieStore();
  cookies->Set(std::string(Quelo::kSessionCookieName), cookie);
  return AgentAdapter(cookies);
}

}  // namespace Xera
