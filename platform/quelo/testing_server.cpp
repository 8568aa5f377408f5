#include "testing_server.h"

#include <stdexcept>

#include "quelo/request_context.h"

namespace Quelo::Testing {

void NativeSessionManager::Login(const std::string& userName, const std::string& password,
                                 const Lindrel::Optional<std::string>& /*locale*/,
                                 Lindrel::Ref<Kiv::UserSession>& result) {
  calls.fetch_add(1);
  {
    const std::lock_guard lock(mutex_);
    lastOperationId_ = GetRequestContextValue(kOperationIdKey).value_or("");
  }
  if (userName != "root" || password != "secret") {
    Lindrel::MakeRef<Kiv::Fault::InvalidLogin>()->Throw();
  }
  GetCurrentActivation()->GetSession()->SetAuthData(Lindrel::MakeRef<CountingLogin>(userName).Get());
  result = Lindrel::MakeRef<Kiv::UserSession>();
  result->key = "key-of-" + userName;
  result->userName = userName;
}

void NativeSessionManager::Logout() {
  calls.fetch_add(1);
  Lindrel::Session* session = GetCurrentActivation()->GetSession();
  const Lindrel::Ref<Lindrel::SessionAuthData> login = session->GetAuthData();
  session->SetAuthData(nullptr);
  login->OnSessionEnd();
}

void NativeSessionManager::Terminate(Array<std::string>* sessionId) {
  calls.fetch_add(1);
  throw std::runtime_error(sessionId != nullptr && sessionId->GetSize() > 0 ? sessionId->GetValues()[0]
                                                                            : std::string("no keys"));
}

bool LoginValidator::Validate(Activation* activation) {
  if (activation->IsAuthenticated() || GetPrivilege(*activation->GetMethod()) == kAnonymousPrivilege) {
    return true;
  }
  auto fault = Lindrel::MakeRef<Kiv::Fault::NotAuthenticated>();
  fault->object = activation->GetTarget();
  activation->SetFault(fault.Get());
  return false;
}

SoapServer::SoapServer(const Lindrel::Http::Limits& limits)
    : server_(CreateDefaultAdapterServer()),
      manager_(Lindrel::MakeRef<NativeSessionManager>()),
      listener_(Lindrel::Http::CreateTCPListener(0, limits)) {
  server_->RegisterObject(manager_.Get());
  server_->SetActivationValidator(Lindrel::MakeRef<LoginValidator>().Get());
  server_->ServeSoap(listener_.Get(), "/sdk", FindVersionByIxdalName("kiv.version.version13"));
  listener_->Start();
}

SoapServer::~SoapServer() { listener_->Stop(); }

Lindrel::Ref<Kiv::SessionManager> SoapServer::Connect() const {
  auto agent = Lindrel::Http::CreateHttpUserAgent(
      Lindrel::Http::CreateTCPConnectionSpec("localhost", Port()).Get(), nullptr);
  auto adapter =
      CreateSoapStubAdapter(agent.Get(), "/sdk", FindVersionByIxdalName("kiv.version.version13"), nullptr);
  auto reference = MakeMoRef(GetMoType<Kiv::SessionManager>(), NativeSessionManager::kId);
  return Lindrel::NarrowToType<Kiv::SessionManager>(
      CreateStub(GetMoType<Kiv::SessionManager>(), reference.Get(), adapter.Get(), nullptr).Get());
}

}  // namespace Quelo::Testing
