#include "quelo/activation.h"
#include "services.h"

namespace SimPlend {
namespace {

// The session of the call being served; null outside a call or for a caller without one.
Lindrel::Session* CallerSession() {
  const Quelo::Activation* activation = Quelo::GetCurrentActivation();
  return activation != nullptr ? activation->GetSession() : nullptr;
}

}  // namespace

SessionManagerImpl::SessionManagerImpl(UserSessions& sessions)
    : Served(kSessionManagerId), sessions_(sessions) {}

void SessionManagerImpl::Login(const std::string& userName, const std::string& password,
                               const Lindrel::Optional<std::string>& /*locale*/,
                               Lindrel::Ref<Kiv::UserSession>& result) {
  const std::optional<UserSessionRecord> record = sessions_.Login(CallerSession(), userName, password);
  if (!record.has_value()) {
    ThrowFault<Kiv::Fault::InvalidLogin>();
  }
  result = new Kiv::UserSession();
  result->key = record->key;
  result->userName = record->userName;
  result->loginTime = record->loginTime;
}

void SessionManagerImpl::Logout() {
  if (Lindrel::Session* session = CallerSession()) {
    sessions_.Logout(session);
  }
}

void SessionManagerImpl::Terminate(Quelo::Array<std::string>* sessionId) {
  if (sessionId != nullptr && !sessions_.Terminate(sessionId->GetValues())) {
    ThrowFault<Kiv::Fault::NotFound>();
  }
}

}  // namespace SimPlend
