// Network interfaces and the configuration information. Not built yet: each operation refuses with
// NotImplemented.

#include "kiv/base_types.h"
#include "xera/storage_host_types.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

void XeraManagerImpl::GetConfigInfo(Lindrel::Ref<Kiv::Xera::Host::ConfigInfoEx>& /*config*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::RefreshXeraInfo(std::vector<XeraNicConfig>& /*interfaces*/, bool /*refresh*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

bool XeraManagerImpl::UpdateNetworkConfig(const std::vector<std::shared_ptr<XeraNicConfig>>& /*requested*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void MarshalNetworkInfo(Trunctl::Xera::XeraInfo& /*library*/, Kiv::Xera::Host::ConfigInfoEx* /*config*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void MarshalFaultDomainInfo(const Lindrel::Service::Logger& /*logger*/, Trunctl::Xera::XeraInfo& /*library*/,
                            Kiv::Xera::Host::ConfigInfoEx* /*config*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

}  // namespace Xerasvc
