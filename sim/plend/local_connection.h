#pragma once

// An in-process caller of an adapter server: each call goes through the server's dispatch, validator
// included, in a session of the connection's own, as a SOAP caller's goes in the session of its cookie.
// A session that has ended, or idled out, is replaced by a new one, without login, on the next call.

#include <mutex>

#include "quelo/adapter_server.h"

namespace SimPlend {

class LocalConnection final : public Quelo::StubAdapter, public Lindrel::ObjectImpl {
 public:
  explicit LocalConnection(Quelo::AdapterServer* server);

  // Throws the call's fault as its exception class.
  void Invoke(const Quelo::MoRef* target, const Quelo::ManagedMethod* method,
              const Quelo::ArgVector& arguments, Quelo::RequestContext* context,
              Lindrel::Ref<Quelo::Any>& result) override;

 private:
  Lindrel::Ref<Lindrel::Session> CurrentSession();

  const Lindrel::Ref<Quelo::AdapterServer> server_;
  std::mutex mutex_;  // guards `session_`
  Lindrel::Ref<Lindrel::Session> session_;
};

}  // namespace SimPlend
