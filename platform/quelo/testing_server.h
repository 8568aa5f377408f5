#pragma once

// What the tests of the adapter server and its HTTP use: a session manager served natively, a validator
// that lets only logged-in callers past anonymous methods, and a server on a free port.

#include <atomic>
#include <mutex>
#include <string>

#include "kiv/base_types.h"
#include "quelo/adapter_server.h"
#include "quelo/http.h"
#include "quelo/soap_stub_adapter.h"

namespace Quelo::Testing {

// A login record that counts its ends.
class CountingLogin final : public Lindrel::SessionAuthData, public Lindrel::ObjectImpl {
 public:
  explicit CountingLogin(std::string user) : user_(std::move(user)) {}
  std::string GetUserName() const override { return user_; }
  void OnSessionEnd() override { ends.fetch_add(1); }

  std::atomic<int> ends{0};

 private:
  const std::string user_;
};

// "root" with password "secret" logs in; anything else raises `InvalidLogin`. `Terminate` raises the
// text of its first key as a plain exception, so that tests see a failure that is no fault.
class NativeSessionManager final : public Kiv::SessionManager, public Lindrel::ObjectImpl {
 public:
  static constexpr const char* kId = "ha-sessionmgr";

  ManagedObject* Self() { return this; }
  MoRef* _GetRef() const override { return reference_.Get(); }

  void Login(const std::string& userName, const std::string& password,
             const Lindrel::Optional<std::string>& locale, Lindrel::Ref<Kiv::UserSession>& result) override;
  void Logout() override;
  void Terminate(Array<std::string>* sessionId) override;

  std::atomic<int> calls{0};
  // The "operationID" of the last call, as the call saw it.
  std::string LastOperationId() const {
    const std::lock_guard lock(mutex_);
    return lastOperationId_;
  }

 private:
  mutable std::mutex mutex_;  // guards `lastOperationId_`
  std::string lastOperationId_;
  const Lindrel::Ref<MoRef> reference_ = Lindrel::MakeRef<MoRef>("SessionManager", kId);
};

// Lets a caller without a login call only anonymous methods; refuses others with `NotAuthenticated`.
class LoginValidator final : public ActivationValidator, public Lindrel::ObjectImpl {
 public:
  bool Validate(Activation* activation) override;
};

// An adapter server with the session manager, serving SOAP at "/sdk" on a TCP port of its own.
class SoapServer {
 public:
  explicit SoapServer(const Lindrel::Http::Limits& limits = Lindrel::Http::kDefaultLimits);
  ~SoapServer();

  AdapterServer* Server() const { return server_.Get(); }
  NativeSessionManager* Manager() const { return manager_.Get(); }
  Lindrel::Http::HttpListener* Listener() const { return listener_.Get(); }
  uint16_t Port() const { return listener_->GetPort(); }

  // A stub of the session manager over a new user agent (with cookies of its own).
  Lindrel::Ref<Kiv::SessionManager> Connect() const;

 private:
  Lindrel::Ref<AdapterServer> server_;
  Lindrel::Ref<NativeSessionManager> manager_;
  Lindrel::Ref<Lindrel::Http::HttpListener> listener_;
};

}  // namespace Quelo::Testing
