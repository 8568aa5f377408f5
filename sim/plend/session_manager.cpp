#include "services.h"
#include "simplend/caller.h"

namespace SimPlend {

SessionManagerImpl::SessionManagerImpl(SessionTable& sessions)
    : Served(kSessionManagerId), sessions_(sessions) {}

void SessionManagerImpl::Login(const std::string& userName, const std::string& password,
                               const Lindrel::Optional<std::string>& /*locale*/,
                               Lindrel::Ref<Kiv::UserSession>& result) {
  const std::optional<UserSessionRecord> record =
      sessions_.Login(CurrentCaller().binding, userName, password);
  if (!record.has_value()) {
    ThrowFault<Kiv::Fault::InvalidLogin>();
  }
  result = new Kiv::UserSession();
  result->key = record->key;
  result->userName = record->userName;
  result->loginTime = record->loginTime;
}

void SessionManagerImpl::Logout() { sessions_.Logout(CurrentCaller().binding); }

void SessionManagerImpl::Terminate(Quelo::Array<std::string>* sessionId) {
  if (sessionId == nullptr) {
    return;
  }
  if (!sessions_.Terminate(sessionId->GetValues())) {
    ThrowFault<Kiv::Fault::NotFound>();
  }
}

}  // namespace SimPlend
