#pragma once

// The access checker: the activation validator of the adapter server. Callers that are not logged in
// may call only "System.Anonymous" methods; a logged-in caller's calls go to the installed validator
// function (the Python validator's bridge), which refuses by throwing. The checker also logs browser
// users in and out at the local host agent and hands out the caller's host-agent cookie, and a way to
// call the agent in that login's session.
//
// Thread-safe: `Validate` runs on many worker threads at once and takes no lock; the validator function
// is published whole by one atomic pointer.

#include <atomic>
#include <mutex>
#include <string>

#include "lindrel/functor.h"
#include "lindrel/logger.h"
#include "quelo/activation.h"
#include "quelo/soap_stub_adapter.h"

namespace Xera {

// Refuses a call by throwing a `Quelo::MethodFault::Exception` (or any standard exception).
using ValidatorFn = Lindrel::Functor<void(Quelo::MoRef* target, const Quelo::ManagedMethod* method,
                                          const Quelo::ArgVector& args)>;

class XeraMgmtAccessChecker final : public Quelo::ActivationValidator, public Lindrel::ObjectImpl {
 public:
  // Made on first use, never destroyed.
  static XeraMgmtAccessChecker& GetInstance();

  bool Validate(Quelo::Activation* activation) override;

  // Installs `validator`, which must live as long as the process; null removes it.
  void SetValidator(const ValidatorFn* validator) { validator_.store(validator, std::memory_order_release); }

  // Logs `user` in at the local host agent and attaches the login's record to the session of the
  // current activation. False, logged, when the agent refuses or cannot be reached.
  bool Authenticate(const std::string& user, const std::string& password);
  // Detaches and ends the session's login record, terminating its host-agent session.
  void Logout(Lindrel::Session* session);
  // The host-agent cookie of the current request's login, or "".
  std::string GetCallerCookieId();
  // A stub adapter that reaches the local host agent in the session of the current request's login, so
  // that the agent checks each call as that user's; null without a login.
  Lindrel::Ref<Quelo::StubAdapter> GetCallerAgentAdapter();
  // Ends the host-agent session `key` as `name`; never throws.
  void TerminatePlendSession(const std::string& name, const std::string& key);

  Lindrel::Service::Logger& GetLogger() const { return *logger_; }

 private:
  Lindrel::Ref<Quelo::SoapStubAdapter> AgentAdapter(Lindrel::Http::CookieStore* cookies);
  XeraMgmtAccessChecker();
  Lindrel::Ref<Quelo::MoRef> SessionManagerOf(Quelo::StubAdapter& adapter);
  Lindrel::Ref<Quelo::MoRef> CachedSessionManager();

  const Lindrel::Ref<Lindrel::Service::Logger> logger_;
  std::atomic<const ValidatorFn*> validator_{nullptr};

  std::mutex sessionManagerMutex_;  // a leaf; guards `sessionManager_`
  Lindrel::Ref<Quelo::MoRef> sessionManager_;
};

}  // namespace Xera
