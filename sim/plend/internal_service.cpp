#include "services.h"

namespace SimPlend {

InternalServiceImpl::InternalServiceImpl() : Served(kInternalServiceId) {}

void InternalServiceImpl::RefreshXeraDatastore(Quelo::Any* /*xeraProperty*/) {}

void InternalServiceImpl::UpdateXeraProperty(const std::string& propertyPath, Quelo::Any* /*property*/) {
  if (propertyPath.empty()) {
    ThrowInvalidArgument("propertyPath");
  }
}

void InternalServiceImpl::RefreshDatastores() { ThrowFault<Quelo::Fault::NotImplemented>(); }

void InternalServiceImpl::RefreshPhysicalNic(const std::string& /*id*/) {
  ThrowFault<Quelo::Fault::NotImplemented>();
}

void InternalServiceImpl::RefreshDefaultGateway() { ThrowFault<Quelo::Fault::NotImplemented>(); }

void InternalServiceImpl::RefreshServiceConsoleNic() { ThrowFault<Quelo::Fault::NotImplemented>(); }

void InternalServiceImpl::RefreshNetworkConfig() { ThrowFault<Quelo::Fault::NotImplemented>(); }

}  // namespace SimPlend
