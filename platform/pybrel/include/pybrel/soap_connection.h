#pragma once

// A SOAP connection to the local host agent: a user agent of its own (own cookies, so a login stays with
// the connection), the stub adapter over it at "/sdk" for API version "kiv.version.version13", and the
// agent's service instance. Calls that need a login log the connection in as the management service's
// own user "xeramgmtd" first, with the password that the agent's users file gives it, and again when the
// agent has ended that session. Counted; thread-safe as its stub adapter is.

#include <cstdint>
#include <string>

#include "lindrel/logger.h"
#include "quelo/managed_object.h"

namespace Pybrel {

class XERA_EXPORT SoapConnection : public Lindrel::ObjectImpl {
 public:
  // The host agent on this host at its configured HTTP port ("plend/httpPort" of the application's
  // configuration, 80 by default). `host` names another loopback name; empty means "localhost".
  static Lindrel::Ref<SoapConnection> ConnectToLocalPlend(const std::string& host,
                                                          Lindrel::Service::Logger* logger = nullptr);
  // The host agent on this host at `port`.
  static Lindrel::Ref<SoapConnection> ConnectToLocalKivService(Lindrel::Service::Logger* logger, int port);
  // Throws `Lindrel::InvalidArgumentException` "The host agent's port must lie in 1..65535" for a port
  // that no connection could be made to, as each connection does.
  static void CheckPort(int port);

  // Null after `Disconnect`.
  Lindrel::Ref<Quelo::StubAdapter> GetStubAdapter() const;
  // A stub of the host agent's service instance; throws `Lindrel::InvalidStateException` after
  // `Disconnect`.
  Lindrel::Ref<Quelo::ManagedObject> GetServiceInstance() const;

  // Drops the stub adapter, so later calls, through stubs made before too, fail at once with
  // `Lindrel::InvalidStateException`; calls under way finish. Idempotent.
  void Disconnect();

  ~SoapConnection() override;

 private:
  SoapConnection(std::string host, int port, Lindrel::Service::Logger* logger);
  struct Impl;
  Impl* impl_;
};

}  // namespace Pybrel
