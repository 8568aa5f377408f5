#pragma once

// The provider module's one connection to the local host agent, with a client stub for each of the
// agent's well-known objects that the module calls, made on first use and kept.
//
// Every stub, and every other stub made through `CreateAgentStub` (the task stubs), carries a request
// context that names the management daemon as the real user of its calls: "realUser" = "xeramgmtd".
//
// The connection is made by the first `GetInstance` and installed for the rest of the process; it is
// never replaced and never reconnects. A failure to connect throws to the caller and installs nothing,
// so the next call tries again. A stub that cannot be made throws to the getter's caller and leaves its
// field empty for the next try. After `Disconnect` the stubs made before stay and their calls fail;
// making a new one throws `Lindrel::InvalidStateException`. Lock-free and thread-safe: racing threads
// each make an object, one is installed and the others are released.

#include <string>

#include "kiv/base_types.h"
#include "lindrel/object.h"
#include "lindrel/ref.h"
#include "plend/agent_types.h"
#include "pybrel/soap_connection.h"
#include "quelo/managed_object.h"

namespace XeraMgmt {

// The user that the daemon's calls are made for, and the request-context key that names it.
inline constexpr const char kRealUserKey[] = "realUser";
inline constexpr const char kRealUser[] = "xeramgmtd";

// Identifiers of the agent's objects that the module calls.
inline constexpr const char kPlendsvcManagerId[] = "ha-internalsvc-plendsvcmgr";
inline constexpr const char kNetworkSystemId[] = "networkSystem";
inline constexpr const char kStorageSystemId[] = "storageSystem";
inline constexpr const char kOptionManagerId[] = "ha-adv-options";
inline constexpr const char kTaskManagerId[] = "ha-taskmgr";
inline constexpr const char kDatastoreSystemId[] = "ha-datastoresystem";
inline constexpr const char kCryptoManagerId[] = "ha-crypto-manager";

// A new context holding exactly the real-user entry.
Lindrel::Ref<Quelo::RequestContext> CreatePlendRequestContext();

class PlendConnection : public Lindrel::ObjectImpl {
 public:
  // The process-wide connection, connecting on first use. Owned by the process; valid until it exits.
  // Throws what connecting throws.
  static PlendConnection* GetInstance();
  // The connection when one was made, else null; never connects.
  static PlendConnection* GetExistingInstance();

  // Closes the SOAP connection; calls through any stub fail from now on. Idempotent.
  void Disconnect();

  // The cached stubs, owned by this object. Each throws what making its stub throws.
  Plend::PlendsvcManager* GetPlendsvcManager();
  Kiv::Host::NetworkSystem* GetNetworkSystem();
  Kiv::Host::StorageSystem* GetStorageSystem();
  Kiv::Option::OptionManager* GetOptionManager();
  Kiv::TaskManager* GetTaskManager();
  Kiv::Host::DatastoreSystem* GetDatastoreSystem();
  Kiv::Encryption::CryptoManagerHost* GetCryptoManager();

  // A new stub of managed type `type` for the agent's object `id`, over this connection with a fresh
  // real-user context; not cached. Throws `Lindrel::InvalidStateException` after `Disconnect`, and what
  // the runtime throws for a type or identifier it refuses.
  Lindrel::Ref<Quelo::ManagedObject> CreateAgentStub(const Quelo::ManagedType* type,
                                                     const std::string& id) const;

  ~PlendConnection() override;

 private:
  explicit PlendConnection(Lindrel::Ref<Pybrel::SoapConnection> connection);

  // The field's stub, made and installed first when it is empty.
  template <typename Interface>
  Interface* GetOrCreateStub(Lindrel::Ref<Interface>& field, const char* id);

  const Lindrel::Ref<Pybrel::SoapConnection> connection_;
  Lindrel::Ref<Plend::PlendsvcManager> plendsvcManager_;
  Lindrel::Ref<Kiv::Host::NetworkSystem> networkSystem_;
  Lindrel::Ref<Kiv::Host::StorageSystem> storageSystem_;
  Lindrel::Ref<Kiv::Option::OptionManager> optionManager_;
  Lindrel::Ref<Kiv::TaskManager> taskManager_;
  Lindrel::Ref<Kiv::Host::DatastoreSystem> datastoreSystem_;
  Lindrel::Ref<Kiv::Encryption::CryptoManagerHost> cryptoManager_;
};

}  // namespace XeraMgmt
