#pragma once

// The agent's services, each served under its well-known identifier.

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

// The host's SCSI disks as the host description lists them, read at each call: each is a local disk
// in working order, named by its canonical name. Reading the multipath state is a rescan, which has
// nothing to find in the simulated host; it lists one active path a disk.
class StorageSystemImpl final : public Served<Kiv::Host::StorageSystem> {
 public:
  StorageSystemImpl();
  void GetStorageDeviceInfo(Lindrel::Ref<Kiv::Host::StorageDeviceInfo>& result) override;
  void GetMultipathStateInfo(Lindrel::Ref<Kiv::Host::MultipathStateInfo>& result) override;
};

}  // namespace SimPlend
