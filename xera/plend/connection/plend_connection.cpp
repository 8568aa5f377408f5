#include "xeraplend/plend_connection.h"

#include <utility>

#include "connection_slot.h"
#include "lindrel/exception.h"
#include "quelo/request_context.h"
#include "quelo/soap_stub_adapter.h"

namespace XeraMgmt {

// Never destroyed: the pool's threads may still call the host agent through it while the process runs its
// exit handlers. The module's clean-up closes the connection.
Lindrel::Ref<PlendConnection>& PlendConnectionSlot() {
  static auto& instance = *new Lindrel::Ref<PlendConnection>();
  return instance;
}

Lindrel::Ref<Quelo::RequestContext> CreatePlendRequestContext() {
  Lindrel::Ref<Quelo::RequestContext> context = Quelo::CreateRequestContext();
  context->values[kRealUserKey] = kRealUser;
  return context;
}

PlendConnection* PlendConnection::GetInstance() {
  return PlendConnectionSlot().GetOrCreate([] {
    // Stubs start empty; a losing thread's object is released and closes its connection.
    return Lindrel::Ref<PlendConnection>(
        new PlendConnection(Pybrel::SoapConnection::ConnectToLocalPlend("", nullptr)));
  });
}

PlendConnection* PlendConnection::GetExistingInstance() { return PlendConnectionSlot().Load(); }

PlendConnection::PlendConnection(Lindrel::Ref<Pybrel::SoapConnection> connection)
    : connection_(std::move(connection)) {}

// The stubs go before the connection they call through.
PlendConnection::~PlendConnection() {
  plendsvcManager_.Reset();
  networkSystem_.Reset();
  storageSystem_.Reset();
  optionManager_.Reset();
  taskManager_.Reset();
  datastoreSystem_.Reset();
  cryptoManager_.Reset();
}

void PlendConnection::Disconnect() { connection_->Disconnect(); }

Lindrel::Ref<Quelo::ManagedObject> PlendConnection::CreateAgentStub(const Quelo::ManagedType* type,
                                                                    const std::string& id) const {
  const Lindrel::Ref<Quelo::StubAdapter> adapter = connection_->GetStubAdapter();
  if (adapter == nullptr) {
    throw Lindrel::InvalidStateException("The connection to the host agent is closed");
  }
  const Lindrel::Ref<Quelo::RequestContext> context = CreatePlendRequestContext();
  const std::string server =
      Lindrel::NarrowToType<Quelo::SoapStubAdapter>(adapter.Get())->GetServerIdentity();
  const Lindrel::Ref<Quelo::MoRef> reference = Quelo::MakeMoRef(type, id, server);
  return Quelo::CreateStub(type, reference, adapter, context);
}

template <typename Interface>
Interface* PlendConnection::GetOrCreateStub(Lindrel::Ref<Interface>& field, const char* id) {
  return field.GetOrCreate([this, id] {
    const Lindrel::Ref<Quelo::ManagedObject> stub = CreateAgentStub(Quelo::GetMoType<Interface>(), id);
    return Lindrel::Ref<Interface>(Lindrel::NarrowToType<Interface>(stub.Get()));
  });
}

Plend::PlendsvcManager* PlendConnection::GetPlendsvcManager() {
  return GetOrCreateStub(plendsvcManager_, kPlendsvcManagerId);
}
Kiv::Host::NetworkSystem* PlendConnection::GetNetworkSystem() {
  return GetOrCreateStub(networkSystem_, kNetworkSystemId);
}
Kiv::Host::StorageSystem* PlendConnection::GetStorageSystem() {
  return GetOrCreateStub(storageSystem_, kStorageSystemId);
}
Kiv::Option::OptionManager* PlendConnection::GetOptionManager() {
  return GetOrCreateStub(optionManager_, kOptionManagerId);
}
Kiv::TaskManager* PlendConnection::GetTaskManager() { return GetOrCreateStub(taskManager_, kTaskManagerId); }
Kiv::Host::DatastoreSystem* PlendConnection::GetDatastoreSystem() {
  return GetOrCreateStub(datastoreSystem_, kDatastoreSystemId);
}
Kiv::Encryption::CryptoManagerHost* PlendConnection::GetCryptoManager() {
  return GetOrCreateStub(cryptoManager_, kCryptoManagerId);
}

}  // namespace XeraMgmt
