#include <algorithm>
#include <mutex>

#include "services.h"

namespace SimPlend {
namespace {

using EndpointSpec = Kiv::ProxyService::EndpointSpec;

bool IsAccessMode(const std::string& text) {
  for (const char* mode : {Kiv::ProxyService::ACCESSMODE_HTTPONLY, Kiv::ProxyService::ACCESSMODE_HTTPSONLY,
                           Kiv::ProxyService::ACCESSMODE_HTTPSWITHREDIRECT}) {
    if (text == mode) {
      return true;
    }
  }
  return false;
}

}  // namespace

ProxyServiceImpl::ProxyServiceImpl() : Served(kProxyServiceId) {}

void ProxyServiceImpl::GetEndpointList(Lindrel::Ref<Quelo::DataArray<EndpointSpec>>& result) {
  result = new Quelo::DataArray<EndpointSpec>();
  const std::lock_guard lock(mutex_);
  for (const Lindrel::Ref<EndpointSpec>& endpoint : endpoints_) {
    result->Append(Lindrel::NarrowToType<EndpointSpec>(endpoint->_Clone()));
  }
}

void ProxyServiceImpl::AddEndpoint(EndpointSpec* endpoint) {
  if (endpoint == nullptr || endpoint->serviceNamespace.empty()) {
    ThrowInvalidArgument("endpoint");
  }
  if (!IsAccessMode(endpoint->accessMode)) {
    ThrowInvalidArgument("endpoint.accessMode");
  }
  Lindrel::Ref<EndpointSpec> copy = Lindrel::NarrowToType<EndpointSpec>(endpoint->_Clone());
  const std::lock_guard lock(mutex_);
  for (const Lindrel::Ref<EndpointSpec>& held : endpoints_) {
    if (held->serviceNamespace == copy->serviceNamespace) {
      Lindrel::Ref<Kiv::Fault::AlreadyExists> fault(new Kiv::Fault::AlreadyExists());
      fault->name = copy->serviceNamespace;
      fault->Throw();
    }
  }
  endpoints_.push_back(copy);
}

void ProxyServiceImpl::RemoveEndpoint(EndpointSpec* endpoint) {
  if (endpoint == nullptr) {
    ThrowInvalidArgument("endpoint");
  }
  const std::lock_guard lock(mutex_);
  const auto found =
      std::find_if(endpoints_.begin(), endpoints_.end(), [endpoint](const Lindrel::Ref<EndpointSpec>& held) {
        return held->serviceNamespace == endpoint->serviceNamespace;
      });
  if (found == endpoints_.end()) {
    ThrowFault<Kiv::Fault::NotFound>();
  }
  endpoints_.erase(found);
}

}  // namespace SimPlend
