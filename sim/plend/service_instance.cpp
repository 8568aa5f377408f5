#include "services.h"

namespace SimPlend {

ServiceInstanceImpl::ServiceInstanceImpl(Lindrel::Ref<Kiv::ServiceInstanceContent> content)
    : Served(kServiceInstanceId), content_(std::move(content)) {}

void ServiceInstanceImpl::RetrieveContent(Lindrel::Ref<Kiv::ServiceInstanceContent>& result) {
  result = Lindrel::NarrowToType<Kiv::ServiceInstanceContent>(content_->_Clone());
}

}  // namespace SimPlend
