#pragma once

// The login of this host's management service at the host agent. The agent serves a caller without a
// login only the methods open to everyone, so the local connection logs in as the service's own user
// before the first call that needs it, and again when the agent has forgotten the session.
//
// The password is the one that the agent's users file gives the user; it goes to the agent only and
// is never logged or kept.

#include <atomic>
#include <string>

#include "lindrel/logger.h"
#include "quelo/soap_stub_adapter.h"

namespace Pybrel {

// The user that the management service logs in as.
inline constexpr const char kServiceUser[] = "xeramgmtd";
// The host agent's users file, a JSON object of user name to password; a path of the host.
inline constexpr const char kAgentUsersPath[] = "/etc/drumel/plend/users.json";

// The password of `user` in the agent's users file, resolved through the root. Throws
// `Lindrel::InvalidStateException` naming the file (never the password) when it cannot be read, when
// others may access it or it is a link, when it is no such object, or when it has no password for
// `user`.
std::string ReadAgentPassword(const std::string& user);

// A stub adapter over `inner` that logs in as `kServiceUser` before a call that needs a login, and once
// more, repeating the call, when the agent refuses one as not logged in. Calls open to everyone pass
// as they are. A failed login throws its failure (the agent's fault, or the users file's error) from
// the call that needed it, and the next such call tries again. Thread-safe; logins of several threads
// at once are harmless, since each leaves the connection's session logged in.
class ServiceLoginAdapter final : public virtual Quelo::SoapStubAdapter, public Lindrel::ObjectImpl {
 public:
  ServiceLoginAdapter(Lindrel::Ref<Quelo::SoapStubAdapter> inner, Lindrel::Service::Logger* logger);

  void Invoke(const Quelo::MoRef* target, const Quelo::ManagedMethod* method,
              const Quelo::ArgVector& arguments, Quelo::RequestContext* context,
              Lindrel::Ref<Quelo::Any>& result) override;
  std::string GetServerIdentity() const override { return inner_->GetServerIdentity(); }
  // From now on every call, on stubs made before too, throws `Lindrel::InvalidStateException` before
  // anything is sent; calls under way finish. Idempotent.
  void Close() { closed_.store(true); }
  Lindrel::Http::HttpUserAgent* GetUserAgent() const override { return inner_->GetUserAgent(); }

 private:
  void LogIn();

  const Lindrel::Ref<Quelo::SoapStubAdapter> inner_;
  const Lindrel::Ref<Lindrel::Service::Logger> logger_;  // may be null
  std::atomic<bool> loggedIn_{false};
  std::atomic<bool> closed_{false};
};

}  // namespace Pybrel
