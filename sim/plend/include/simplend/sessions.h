#pragma once

// The agent's users and their sessions. A user logs in with a password, which the agent compares with
// the one its settings give; a login ties a new session to the caller's binding, so that the binding's
// later calls are made as that user. A session ends when it is terminated by key, when its binding logs
// out, or when the binding logs in again. Thread-safe.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "lindrel/date_time.h"

namespace SimPlend {

struct UserSessionRecord {
  std::string key;  // secret: whoever holds it can end the session
  std::string userName;
  Lindrel::System::DateTime loginTime;
};

class SessionTable {
 public:
  // `passwords`: user name to password. None is built in; a user without one cannot log in.
  explicit SessionTable(std::map<std::string, std::string> passwords);

  // A new session for `binding`, replacing the one it had. Empty when the user is unknown, the password
  // is wrong or the binding is empty; which of these is not told.
  std::optional<UserSessionRecord> Login(std::string_view binding, std::string_view userName,
                                         std::string_view password);

  // Ends the binding's session; false when it had none.
  bool Logout(std::string_view binding);

  // Ends the sessions with these keys, all or none: false, with nothing ended, when one is unknown.
  bool Terminate(const std::vector<std::string>& keys);

  // The user of the binding's session; empty when it has none.
  std::optional<std::string> UserOf(std::string_view binding) const;

  size_t Count() const;

 private:
  struct Session {
    UserSessionRecord record;
    std::string binding;
  };

  const std::map<std::string, std::string> passwords_;
  mutable Platform::Mutex mutex_{"simplend.sessions"};
  std::map<std::string, Session, std::less<>> byKey_;
  std::map<std::string, std::string, std::less<>> keyOfBinding_;
};

}  // namespace SimPlend
