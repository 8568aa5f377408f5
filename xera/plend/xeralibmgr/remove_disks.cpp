// Removing and unmounting disks and disk mappings. Not built yet: each operation refuses with NotImplemented.

#include "kiv/base_types.h"
#include "xera/storage_host_types.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

void XeraManagerImpl::RemoveDisk(const std::string& /*disk*/, const std::string& /*evacuationMode*/,
                                 const std::string& /*taskId*/, int32_t /*total*/, int32_t /*index*/,
                                 std::string& /*faultText*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::RemoveDiskMapping(const std::string& /*mappingText*/,
                                        const std::string& /*evacuationMode*/, const std::string& /*taskId*/,
                                        int32_t /*total*/, int32_t /*index*/, std::string& /*faultText*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::UnmountDiskMapping(const std::vector<std::string>& /*mappingTexts*/,
                                         const std::string& /*passThrough*/, std::string& /*faultText*/,
                                         std::string& /*resultText*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::UnmountDiskMappingEx(const std::vector<std::string>& /*mappingTexts*/,
                                           const std::string& /*evacuationMode*/,
                                           const std::string& /*taskId*/, std::string& /*faultText*/,
                                           std::string& /*resultText*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

bool XeraManagerImpl::ValidateDiskMapping(const Kiv::Xera::Host::DiskMapping* /*mapping*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::UnmountExistingDiskMapping(Kiv::Xera::Host::DiskMapping* /*mapping*/,
                                                 const std::string& /*passThrough*/,
                                                 Lindrel::Ref<Quelo::MethodFault>& /*fault*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::UnmountFoundDiskMapping(Kiv::Xera::Host::DiskMapping* /*mapping*/,
                                              const std::string& /*evacuationMode*/,
                                              const std::string& /*taskId*/, int32_t /*total*/,
                                              int32_t /*index*/,
                                              Lindrel::Ref<Quelo::MethodFault>& /*fault*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

}  // namespace Xerasvc
