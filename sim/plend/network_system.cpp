#include "services.h"

namespace SimPlend {

NetworkSystemImpl::NetworkSystemImpl() : Served(kNetworkSystemId) {}

void NetworkSystemImpl::Refresh() {}

}  // namespace SimPlend
