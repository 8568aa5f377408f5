// Storage information, auto-mount, encryption information and the cluster information. Not built yet: each
// operation refuses with NotImplemented.

#include "kiv/base_types.h"
#include "xera/storage_host_types.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

void XeraManagerImpl::GetStorageInfo(Lindrel::Ref<DiskArray>& /*disks*/, std::string& /*resultText*/,
                                     bool& /*reschedule*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

bool XeraManagerImpl::AutoMountDiskGroups() { Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw(); }

void XeraManagerImpl::SyncEncryptionState(bool /*first*/, bool /*second*/, const std::string& /*firstKeyId*/,
                                          const std::string& /*secondKeyId*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::GetEncryptionInfo(EncryptionInfoRecord& /*record*/, bool /*refresh*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::GetDiskGroups(std::vector<XeraDiskGroupEntry>& /*groups*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void MarshalClusterInfo(Trunctl::Xera::XeraInfo& /*library*/, Kiv::Xera::Host::ConfigInfoEx* /*config*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

}  // namespace Xerasvc
