#include "services.h"

namespace SimPlend {

void ThrowInvalidArgument(const char* parameter) {
  Lindrel::Ref<Quelo::Fault::InvalidArgument> fault(new Quelo::Fault::InvalidArgument());
  fault->invalidProperty = parameter;
  fault->Throw();
}

ServiceInstanceImpl::ServiceInstanceImpl(Lindrel::Ref<Kiv::ServiceInstanceContent> content)
    : Served(kServiceInstanceId), content_(std::move(content)) {}

void ServiceInstanceImpl::RetrieveContent(Lindrel::Ref<Kiv::ServiceInstanceContent>& result) {
  result = Lindrel::NarrowToType<Kiv::ServiceInstanceContent>(content_->_Clone());
}

}  // namespace SimPlend
