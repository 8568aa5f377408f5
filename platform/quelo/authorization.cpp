/*
 * Attaches a user's authorization to an existing session of the adapter server.
 */
#include "quelo/authorization.h"

namespace Quelo {

// Returns null, with nothing stored, when the server has no session of that id.
Lindrel::Ref<Lindrel::Session> AuthorizationManager::AddConnection(std::string_view sessionId,
                                                                   const std::string& userName,
                                                                   const std::string& token, bool local) {
  Lindrel::Ref<Lindrel::Session> session = server_->GetSessions()->Find(sessionId);
  if (session != nullptr) {
    session->SetAuthData(Lindrel::MakeRef<AuthorizedConnection>(userName, token, local));
  }
  return session;
}

// Makes a new manager at each call, for the server set at that moment; null when none is set.
Lindrel::Ref<AuthorizationManager> GetAuthorizationManager() {
  Lindrel::Ref<AdapterServer> server = GetAdapterServer();
  if (server == nullptr) {
    return nullptr;
  }
  return Lindrel::MakeRef<AuthorizationManager>(std::move(server));
}

}  // namespace Quelo
