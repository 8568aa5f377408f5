#pragma once

// The agent's services, each served under its well-known identifier.

#include <functional>
#include <map>

#include "kiv/base_types.h"
#include "plend/agent_types.h"
#include "served.h"
#include "simplend/sessions.h"
#include "tasks.h"

namespace SimPlend {

// Identifiers of the services.
inline constexpr const char kServiceInstanceId[] = "ServiceInstance";
inline constexpr const char kSessionManagerId[] = "ha-sessionmgr";
inline constexpr const char kTaskManagerId[] = "ha-taskmgr";
inline constexpr const char kProxyServiceId[] = "ha-proxysvc";
inline constexpr const char kInternalServiceId[] = "ha-internalsvc-plendsvcmgr";
inline constexpr const char kStorageSystemId[] = "storageSystem";
inline constexpr const char kNetworkSystemId[] = "networkSystem";
inline constexpr const char kHostSystemId[] = "ha-host";
inline constexpr const char kCryptoManagerId[] = "ha-crypto-manager";
inline constexpr const char kDatastoreSystemId[] = "ha-datastoresystem";
inline constexpr const char kOptionManagerId[] = "ha-adv-options";

// What the services read of the host, a path under the root.
inline constexpr const char kHostDescriptionPath[] = "/etc/drumel/host.json";

// The root object: where a client finds the other services.
class ServiceInstanceImpl final : public Served<Kiv::ServiceInstance> {
 public:
  explicit ServiceInstanceImpl(Lindrel::Ref<Kiv::ServiceInstanceContent> content);
  // A copy, which the caller may change.
  void RetrieveContent(Lindrel::Ref<Kiv::ServiceInstanceContent>& result) override;

 private:
  const Lindrel::Ref<Kiv::ServiceInstanceContent> content_;
};

// Logs the caller's session in (InvalidLogin for a wrong user or password) and out, and ends the
// sessions of logins by key (NotFound, and nothing ended, when a key is unknown).
class SessionManagerImpl final : public Served<Kiv::SessionManager> {
 public:
  explicit SessionManagerImpl(UserSessions& sessions);
  void Login(const std::string& userName, const std::string& password,
             const Lindrel::Optional<std::string>& locale, Lindrel::Ref<Kiv::UserSession>& result) override;
  void Logout() override;
  void Terminate(Quelo::Array<std::string>* sessionId) override;

 private:
  UserSessions& sessions_;
};

// Makes tasks for operations that their callers carry out, and lists the tasks held.
class TaskManagerImpl final : public Served<Kiv::TaskManager> {
 public:
  explicit TaskManagerImpl(TaskStore& tasks);
  void GetRecentTask(Lindrel::Ref<Quelo::DataArray<Quelo::MoRef>>& result) override;
  // An empty description identifier is refused with InvalidArgument.
  void CreateTask(const std::string& descriptionId, Lindrel::Ref<Kiv::TaskInfo>& result) override;

 private:
  TaskStore& tasks_;
};

// The endpoints that the agent forwards, one for each service namespace. It keeps the list; nothing in
// the simulated host forwards requests.
class ProxyServiceImpl final : public Served<Kiv::ProxyService> {
 public:
  ProxyServiceImpl();
  void GetEndpointList(Lindrel::Ref<Quelo::DataArray<Kiv::ProxyService::EndpointSpec>>& result) override;
  // InvalidArgument for an endpoint without namespace or with an access mode that is no value of
  // ProxyService.AccessMode; AlreadyExists when the namespace has an endpoint.
  void AddEndpoint(Kiv::ProxyService::EndpointSpec* endpoint) override;
  // Removes the endpoint of the given one's namespace; NotFound when there is none.
  void RemoveEndpoint(Kiv::ProxyService::EndpointSpec* endpoint) override;

 private:
  Platform::Mutex mutex_{"simplend.proxy"};
  std::vector<Lindrel::Ref<Kiv::ProxyService::EndpointSpec>> endpoints_;
};

// The agent's internal service. The storage cluster's provider pushes the host's storage configuration
// and single properties to it; the call record keeps what arrived. Its other refreshes have nothing to
// read in the simulated host and answer NotImplemented.
class InternalServiceImpl final : public Served<Plend::PlendsvcManager> {
 public:
  InternalServiceImpl();
  void RefreshXeraDatastore(Quelo::Any* xeraProperty) override;
  // An empty property path is refused with InvalidArgument.
  void UpdateXeraProperty(const std::string& propertyPath, Quelo::Any* property) override;

  void RefreshDatastores() override;
  void RefreshPhysicalNic(const std::string& id) override;
  void RefreshDefaultGateway() override;
  void RefreshServiceConsoleNic() override;
  void RefreshNetworkConfig() override;
};

// The host's network system. Its refresh re-reads the host's network, which the simulated host does not
// have apart from the storage cluster's; the call record keeps that it was asked.
class NetworkSystemImpl final : public Served<Kiv::Host::NetworkSystem> {
 public:
  NetworkSystemImpl();
  void Refresh() override;
};

// How far the host is on its way to handling keys, and the key it holds: what the host system shows and
// the crypto manager changes. Thread-safe.
class HostCrypto {
 public:
  struct State {
    Kiv::HostSystem::CryptoState state = Kiv::HostSystem::CryptoState::kIncapable;
    Lindrel::Ref<Kiv::Encryption::CryptoKeyId> key;
  };
  State Get() const;
  // Runs `change` on the state under the lock, so that a check and the change it allows are one step.
  void Change(const std::function<void(State&)>& change);

 private:
  mutable Platform::Mutex mutex_{"simplend.crypto"};
  State state_;
};

// The local host: its runtime shows the crypto state and the key in use.
class HostSystemImpl final : public Served<Kiv::HostSystem> {
 public:
  explicit HostSystemImpl(HostCrypto& crypto);
  void GetRuntime(Lindrel::Ref<Kiv::Host::RuntimeInfo>& result) override;

 private:
  HostCrypto& crypto_;
};

// The host key. Preparing makes an incapable host prepared (InvalidState otherwise); enabling installs the
// first key of a prepared host (AlreadyExists on a safe one, InvalidState on an incapable one); a change
// of a safe host's key (InvalidState otherwise) is a task of its own that has ended, with the new key in
// place, when the call returns; the fault point "plend.changeKeyTask" fails the task instead, and the host
// keeps its key. A key without an identifier or material is refused with InvalidArgument.
class CryptoManagerHostImpl final : public Served<Kiv::Encryption::CryptoManagerHost> {
 public:
  CryptoManagerHostImpl(HostCrypto& crypto, TaskStore& tasks);
  void Prepare() override;
  void Enable(Kiv::Encryption::CryptoKeyPlain* initialKey) override;
  void ChangeKey(Kiv::Encryption::CryptoKeyPlain* newKey, Lindrel::Ref<Quelo::MoRef>& result) override;

 private:
  HostCrypto& crypto_;
  TaskStore& tasks_;
};

class DatastoreImpl;

// The host's datastores: those of the storage cluster as the storage-control library of this process
// has them, each a Datastore object of kind "xera" served under "datastore-<uuid>" from the first listing
// on, with the name of the latest listing. Notices of datastore events are only recorded (the call record
// keeps them).
class DatastoreSystemImpl final : public Served<Kiv::Host::DatastoreSystem> {
 public:
  using Publish = std::function<void(Quelo::ManagedObject* object)>;
  explicit DatastoreSystemImpl(Publish publish);
  ~DatastoreSystemImpl() override;
  void GetDatastore(Lindrel::Ref<Quelo::DataArray<Quelo::MoRef>>& result) override;
  void NotifyDatastore(const std::string& event, Quelo::DataArray<Quelo::MoRef>* datastore) override;

 private:
  const Publish publish_;
  Platform::Mutex mutex_{"simplend.datastores"};
  std::map<std::string, Lindrel::Ref<DatastoreImpl>> served_;  // by uuid; guarded by mutex_
};

// The host's SCSI disks as the host description lists them, read at each call: each is a local disk
// in working order, named by its canonical name. Reading the multipath state is a rescan, which has
// nothing to find in the simulated host; it lists one active path a disk.
class StorageSystemImpl final : public Served<Kiv::Host::StorageSystem> {
 public:
  StorageSystemImpl();
  void GetStorageDeviceInfo(Lindrel::Ref<Kiv::Host::StorageDeviceInfo>& result) override;
  void GetMultipathStateInfo(Lindrel::Ref<Kiv::Host::MultipathStateInfo>& result) override;
};

// The host's advanced options as the host description gives them (simplend/advanced_options.h), read
// afresh at each call: without a name every option, in the order of their keys; with one, that option,
// or NotFound when the host has none of that name. A description that cannot be read is a SystemError
// that names it.
class OptionManagerImpl final : public Served<Kiv::Option::OptionManager> {
 public:
  OptionManagerImpl();
  void QueryOptions(const Lindrel::Optional<std::string>& name,
                    Lindrel::Ref<Quelo::DataArray<Kiv::Option::OptionValue>>& result) override;
};

}  // namespace SimPlend
