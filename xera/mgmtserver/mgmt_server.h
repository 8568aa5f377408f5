#pragma once

// The management server: the process's one registry of the daemon's managed objects in the adapter
// server, the types that only the Python side knows, the endpoints that the local host agent forwards to
// this process, and the connection to that agent.
//
// Nothing here takes the interpreter lock; every operation is called with it released. Thread-safe: the
// registered identifiers are guarded by the server's lock, the connection and the instance are published
// once, and the adapter-server and host-agent calls are made outside the lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "base/mutex.h"
#include "kiv/base_types.h"
#include "lindrel/logger.h"
#include "pybrel/soap_connection.h"
#include "quelo/dynamic_types.h"
#include "quelo/managed_object.h"
#include "quelo/ssl.h"

namespace Xera {

class XeraMgmtServer : public Lindrel::ObjectImpl {
 public:
  // Made on first use, never destroyed.
  static XeraMgmtServer& GetInstance();

  // Installs the adapter server and its access checker when needed, loads the Python side's types and
  // objects and builds the SSL context. False when the SSL material is named but unusable; the server
  // serves all the same. A host-agent port outside 1..65535 throws `Lindrel::InvalidArgumentException`
  // first, with nothing set up.
  bool Init(int32_t hostAgentPort);

  // Unregisters what this server registered, unloads its dynamic types and drops the host-agent
  // connection. The browser, the validator and the adapter server stay.
  void Exit();

  // Registration problems are logged, never raised.
  void RegisterObject(Quelo::ManagedObject* object);
  // Throws what the adapter server throws; an unknown identifier does nothing.
  void UnregisterObject(const std::string& id);
  // Registers every object of the Python managed-object manager, in its order.
  void LoadManagedObjects();
  // The application's object of that identifier; a registry entry that is no managed object throws
  // `Lindrel::TypeMismatchException`.
  bool LookupManagedObject(const std::string& id, Lindrel::Ref<Quelo::ManagedObject>& out);
  void LoadDynamicTypes();

  // Publishes or withdraws an endpoint at the host agent's proxy service; failures are logged.
  void RegisterService(Kiv::ProxyService::EndpointSpec* endpoint);
  void UnregisterService(Kiv::ProxyService::EndpointSpec* endpoint);
  // The agent's proxy service over `connection`; `out` stays null when the agent has none.
  void GetProxyService(Pybrel::SoapConnection& connection, Lindrel::Ref<Kiv::ProxyService>& out);

  // The connection to the local host agent, made on first use; a failure throws and leaves nothing
  // cached, so the next use tries again.
  Lindrel::Ref<Pybrel::SoapConnection> GetLocalConnection();

  Lindrel::Service::Logger& GetLogger() const { return *logger_; }
  int32_t GetHostAgentPort() const { return hostAgentPort_.load(std::memory_order_acquire); }

 private:
  XeraMgmtServer();
  void InstallAdapterServer();
  bool InitSsl();
  Lindrel::Ref<Pybrel::SoapConnection> Connect();

  const Lindrel::Ref<Lindrel::Service::Logger> logger_;
  std::atomic<bool> sslReady_{false};
  std::atomic<int32_t> hostAgentPort_{0};

  mutable Platform::SharedMutex lock_{"mgmtserver.server"};  // guards `registered_`
  std::set<std::string> registered_;

  std::mutex stateMutex_;  // a leaf; guards the members below, never held while calling out
  Lindrel::Ref<Quelo::DynamicTypes> dynamicTypes_;
  Lindrel::Ref<Pybrel::SoapConnection> localConnection_;
  Lindrel::Ref<Lindrel::Ssl::SSLContext> sslContext_;
  std::string certificatePath_;
  std::string privateKeyPath_;
};

}  // namespace Xera
