#pragma once

// The record of a browser user's login at the local host agent, attached to the user's session. It ends
// the host-agent session exactly once, whichever comes first: logout, the end of the session, or the
// record's own end; each takes the key out before terminating, so a second path finds none.

#include <mutex>
#include <string>

#include "lindrel/date_time.h"
#include "quelo/session.h"

namespace Xera {

class XeraMgmtSessionAuthData final : public Lindrel::SessionAuthData, public Lindrel::ObjectImpl {
 public:
  XeraMgmtSessionAuthData(std::string userName, std::string clientAddress, std::string cookie,
                          std::string key, Lindrel::System::DateTime loginTime);
  ~XeraMgmtSessionAuthData() override;

  // Terminates the host-agent session in the daemon's name, unless that happened already.
  void OnSessionEnd() override;
  std::string GetUserName() const override { return userName_; }

  const std::string& GetClientAddress() const { return clientAddress_; }
  const Lindrel::System::DateTime& GetLoginTime() const { return loginTime_; }
  std::string GetCookie() const;

  // Takes the key out and empties the cookie; "" once taken.
  std::string TakeKey();

  // The name in which a record that ends by itself terminates its host-agent session.
  static constexpr const char* kDaemonUser = "xeramgmtd";

 private:
  const std::string userName_;
  const std::string clientAddress_;
  const Lindrel::System::DateTime loginTime_;

  mutable std::mutex mutex_;  // a leaf; guards the members below
  std::string cookie_;
  std::string key_;
};

}  // namespace Xera
