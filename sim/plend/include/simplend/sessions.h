#pragma once

// The agent's users and their logins. A user logs in with the password that the agent's settings give
// it; the login is attached to the caller's session (`Lindrel::Session`, which the caller's cookie or
// in-process connection names), so that the session's later calls are made as that user. A login has a
// key of its own, by which it can be terminated from elsewhere; it ends when it is terminated, when its
// session logs out or in again, or when the session ends. Thread-safe.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "lindrel/date_time.h"
#include "quelo/session.h"

namespace SimPlend {

class LoginKeys;

struct UserSessionRecord {
  std::string key;  // secret: whoever holds it can end the session
  std::string userName;
  Lindrel::System::DateTime loginTime;
};

class UserSessions {
 public:
  // `passwords`: user name to password; a user without one cannot log in. `sessions` is the table
  // of the sessions that logins are attached to; it must outlive this object.
  UserSessions(std::map<std::string, std::string> passwords, Quelo::SessionTable* sessions);
  UserSessions(const UserSessions&) = delete;
  ~UserSessions();

  // Logs `session` in, replacing the login it had. Empty when the session is null, the user unknown or
  // the password wrong; which of these is not told.
  std::optional<UserSessionRecord> Login(Lindrel::Session* session, std::string_view userName,
                                         std::string_view password);

  // Ends the login of `session`; false when it had none of this agent's.
  bool Logout(Lindrel::Session* session);

  // Ends the sessions of the logins with these keys, all or none: false, with nothing ended, when a
  // key is unknown.
  bool Terminate(const std::vector<std::string>& keys);

  // How many logins are live.
  size_t Count() const;

 private:
  bool LogoutLocked(Lindrel::Session* session);

  const std::map<std::string, std::string> passwords_;
  const Lindrel::Ref<Quelo::SessionTable> sessions_;
  const Lindrel::Ref<LoginKeys> keys_;
  // Taken before a session's own lock and the keys' lock, never after them.
  Platform::Mutex loginMutex_{"simplend.login"};
};

}  // namespace SimPlend
