#pragma once

// Logins that the process grants to sessions of its adapter server without a password: the connections
// of its internal users, such as "System".

#include <string>
#include <string_view>

#include "lindrel/ref.h"
#include "quelo/adapter_server.h"
#include "quelo/session.h"

namespace Quelo {

// What an authorized connection attaches to its session.
class XERA_EXPORT AuthorizedConnection final : public Lindrel::SessionAuthData, public Lindrel::ObjectImpl {
 public:
  AuthorizedConnection(std::string userName, std::string token, bool local)
      : userName_(std::move(userName)), token_(std::move(token)), local_(local) {}

  std::string GetUserName() const override { return userName_; }
  // Empty for a connection without a token.
  const std::string& GetToken() const { return token_; }
  // Whether the connection comes from within the host.
  bool IsLocal() const { return local_; }

 private:
  const std::string userName_;
  const std::string token_;
  const bool local_;
};

class XERA_EXPORT AuthorizationManager final : public Lindrel::ObjectImpl {
 public:
  explicit AuthorizationManager(Lindrel::Ref<AdapterServer> server) : server_(std::move(server)) {}

  // Logs the live session of that id in as a connection of `userName` and returns it; null, and nothing
  // changed, when the server's table holds no live session of that id.
  Lindrel::Ref<Lindrel::Session> AddConnection(std::string_view sessionId, const std::string& userName,
                                               const std::string& token, bool local);

 private:
  const Lindrel::Ref<AdapterServer> server_;
};

// The authorization manager of the process's adapter server; null while there is none.
XERA_EXPORT Lindrel::Ref<AuthorizationManager> GetAuthorizationManager();

}  // namespace Quelo
