// The management server's registrations: managed objects in the adapter server, the Python side's
// types in the type map, and endpoints at the host agent's proxy service.

#include "kiv/base_types.h"
#include "lindrel/app.h"
#include "mgmt_server.h"
#include "pybrel/fault.h"
#include "pybrel/mo_manager.h"
#include "pybrel/op_id.h"
#include "pybrel/type_manager.h"
#include "quelo/adapter_server.h"
#include "quelo/any.h"
#include "quelo/soap_stub_adapter.h"

namespace Xera {
namespace {

using Quelo::Reflection::DynamicTypeManager;

Lindrel::Ref<Quelo::AdapterServer> AdapterServer() {
  Lindrel::Ref<Quelo::AdapterServer> server = Quelo::GetAdapterServer();
  if (server == nullptr) {
    throw Lindrel::InvalidStateException("The process has no adapter server");
  }
  return server;
}

bool IsKnownType(const std::string& name) {
  try {
    return Quelo::FindTypeByName(name) != nullptr;
  } catch (const Lindrel::TypeMismatchException&) {
    return false;
  }
}

// The elements of `all` whose types the runtime does not know yet, in their order; null when none.
template <typename Info>
Lindrel::Ref<Quelo::DataArray<Info>> Missing(const Quelo::DataArray<Info>* all) {
  Lindrel::Ref<Quelo::DataArray<Info>> missing;
  if (all == nullptr) {
    return missing;
  }
  for (size_t i = 0; i < all->GetSize(); ++i) {
    Info* info = Lindrel::NarrowToType<Info>(all->GetItem(i));
    if (info != nullptr && !IsKnownType(info->name)) {
      if (missing == nullptr) {
        missing = Lindrel::MakeRef<Quelo::DataArray<Info>>();
      }
      missing->Append(info);
    }
  }
  return missing;
}

}  // namespace

void XeraMgmtServer::RegisterObject(Quelo::ManagedObject* object) {
  try {
    AdapterServer()->RegisterObject(object);
    {
      const std::unique_lock lock(lock_);
      registered_.insert(object->_GetRef()->GetValue());
    }
    logger_->Verbose("Registered managed object: %1", object->_GetRef()->ToString());
  } catch (const Lindrel::AlreadyExistsException&) {
    // Registered before, by this server or by other code: it is served already.
  } catch (const Lindrel::Exception& failure) {
    logger_->Warning("Failed to register %1 into xERA management server: %2", object->_GetRef()->ToString(),
                     Pybrel::DescribeException(failure));
  }
}

void XeraMgmtServer::UnregisterObject(const std::string& id) {
  Lindrel::Ref<Quelo::ManagedObject> object;
  if (!LookupManagedObject(id, object)) {
    return;
  }
  AdapterServer()->UnregisterObject(object->_GetRef());
  logger_->Verbose("Unregistered managed object: %1", object->_GetRef()->ToString());
  const std::unique_lock lock(lock_);
  registered_.erase(id);
}

bool XeraMgmtServer::LookupManagedObject(const std::string& id, Lindrel::Ref<Quelo::ManagedObject>& out) {
  if (!Lindrel::Service::IsAppInitialized()) {
    return false;
  }
  const Lindrel::Ref<Lindrel::Object> found = Lindrel::Service::GetApp()->GetObjectRegistry().Lookup(id);
  if (found == nullptr) {
    return false;
  }
  out = Lindrel::NarrowToType<Quelo::ManagedObject>(found);
  return true;
}

void XeraMgmtServer::LoadManagedObjects() {
  for (const Lindrel::Ref<Quelo::ManagedObject>& object : Pybrel::PyMoManager::Instance().GetObjects()) {
    RegisterObject(object);
  }
}

void XeraMgmtServer::LoadDynamicTypes() {
  try {
    Pybrel::PyMoManager& manager = Pybrel::PyMoManager::Instance();
    Quelo::ManagedType* type = Quelo::GetMoType<DynamicTypeManager>();
    const Lindrel::Ref<Quelo::ManagedObject> stub =
        Quelo::CreateStub(type, Quelo::MakeMoRef(type, Pybrel::kTypeManagerId, manager.GetServerIdentity()),
                          manager.GetStub(), nullptr);
    Lindrel::Ref<DynamicTypeManager::AllTypeInfo> all;
    Lindrel::NarrowToType<DynamicTypeManager>(stub)->QueryTypeInfo(nullptr, all);
    if (all == nullptr) {
      return;
    }
    const auto managed = Missing<DynamicTypeManager::ManagedTypeInfo>(all->managedTypeInfo);
    const auto data = Missing<DynamicTypeManager::DataTypeInfo>(all->dataTypeInfo);
    const auto enums = Missing<DynamicTypeManager::EnumTypeInfo>(all->enumTypeInfo);
    if (managed == nullptr && data == nullptr && enums == nullptr) {
      return;
    }
    const auto missing = Lindrel::MakeRef<DynamicTypeManager::AllTypeInfo>();
    missing->managedTypeInfo = managed;
    missing->enumTypeInfo = enums;
    missing->dataTypeInfo = data;
    Lindrel::Ref<Quelo::DynamicTypes> made;
    Quelo::CreateDynamicTypes(logger_, Pybrel::ToDynamicTypeSpecs(*missing), made);
    const std::lock_guard lock(stateMutex_);
    dynamicTypes_ = made;
  } catch (const Lindrel::Exception& failure) {
    logger_->Warning("Failed to load dynamic types: %1", Pybrel::DescribeException(failure));
  }
}

void XeraMgmtServer::GetProxyService(Pybrel::SoapConnection& connection,
                                     Lindrel::Ref<Kiv::ProxyService>& out) {
  Lindrel::Ref<Kiv::ServiceInstanceContent> content;
  Lindrel::NarrowToType<Kiv::ServiceInstance>(connection.GetServiceInstance())->RetrieveContent(content);
  if (content == nullptr || content->proxyService == nullptr) {
    return;
  }
  const Lindrel::Ref<Quelo::ManagedObject> stub = Quelo::CreateStub(
      Quelo::GetMoType<Kiv::ProxyService>(), content->proxyService, connection.GetStubAdapter(), nullptr);
  out = Lindrel::NarrowToType<Kiv::ProxyService>(stub);
}

void XeraMgmtServer::RegisterService(Kiv::ProxyService::EndpointSpec* endpoint) {
  const Pybrel::OpIdOnStack operation("", Pybrel::OpIdOnStack::GetOpId());
  try {
    Lindrel::Ref<Kiv::ProxyService> proxy;
    GetProxyService(*GetLocalConnection(), proxy);
    if (proxy == nullptr) {
      logger_->Warning("Skip service('%1'), proxy service is not found", endpoint->serviceNamespace);
      return;
    }
    Lindrel::Ref<Quelo::DataArray<Kiv::ProxyService::EndpointSpec>> endpoints;
    proxy->GetEndpointList(endpoints);
    for (size_t i = 0; endpoints != nullptr && i < endpoints->GetSize(); ++i) {
      auto* published = Lindrel::NarrowToType<Kiv::ProxyService::EndpointSpec>(endpoints->GetItem(i));
      if (published == nullptr || published->serviceNamespace != endpoint->serviceNamespace) {
        continue;
      }
      if (Quelo::AreEqualAnys(published, endpoint)) {
        return;
      }
      proxy->RemoveEndpoint(published);
      break;
    }
    proxy->AddEndpoint(endpoint);
    logger_->Info("Registered service '%1'", endpoint->serviceNamespace);
  } catch (const Lindrel::Exception& failure) {
    logger_->Warning("Failed to register service('%1'): %2", endpoint->serviceNamespace,
                     Pybrel::DescribeException(failure));
  }
}

void XeraMgmtServer::UnregisterService(Kiv::ProxyService::EndpointSpec* endpoint) {
  const Pybrel::OpIdOnStack operation("", Pybrel::OpIdOnStack::GetOpId());
  try {
    Lindrel::Ref<Kiv::ProxyService> proxy;
    GetProxyService(*GetLocalConnection(), proxy);
    if (proxy == nullptr) {
      return;
    }
    proxy->RemoveEndpoint(endpoint);
    logger_->Info("Unregistered service '%1'", endpoint->serviceNamespace);
  } catch (const Lindrel::Exception& failure) {
    logger_->Warning("Failed to unregister service('%1'): %2", endpoint->serviceNamespace,
                     Pybrel::DescribeException(failure));
  }
}

}  // namespace Xera
