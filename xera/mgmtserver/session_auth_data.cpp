#include "session_auth_data.h"

#include "access_checker.h"

namespace Xera {

XeraMgmtSessionAuthData::XeraMgmtSessionAuthData(std::string userName, std::string clientAddress,
                                                 std::string cookie, std::string key,
                                                 Lindrel::System::DateTime loginTime)
    : userName_(std::move(userName)),
      clientAddress_(std::move(clientAddress)),
      loginTime_(loginTime),
      cookie_(std::move(cookie)),
      key_(std::move(key)) {}

XeraMgmtSessionAuthData::~XeraMgmtSessionAuthData() { OnSessionEnd(); }

void XeraMgmtSessionAuthData::OnSessionEnd() {
  const std::string key = TakeKey();
  if (!key.empty()) {
    XeraMgmtAccessChecker::GetInstance().TerminatePlendSession(kDaemonUser, key);
  }
}

std::string XeraMgmtSessionAuthData::GetCookie() const {
  const std::lock_guard lock(mutex_);
  return cookie_;
}

std::string XeraMgmtSessionAuthData::TakeKey() {
  const std::lock_guard lock(mutex_);
  std::string key = std::move(key_);
  key_.clear();
  cookie_.clear();
  return key;
}

}  // namespace Xera
