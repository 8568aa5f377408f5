// Initialising disk mappings. Not built yet: each operation refuses with NotImplemented.

#include "kiv/base_types.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

void XeraManagerImpl::InitializeDisks(const std::vector<std::string>& /*mappingTexts*/,
                                      const std::string& /*taskId*/, std::string& /*faultText*/,
                                      std::string& /*resultText*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::InitializeDisksWithMappings(const DiskMappingArray* /*mappings*/,
                                                  const std::string& /*taskId*/,
                                                  Lindrel::Ref<DiskMapResultArray>& /*results*/,
                                                  Lindrel::Ref<Quelo::MethodFault>& /*fault*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::CheckDisksForMapping(Kiv::Xera::Host::DiskMapping* /*mapping*/,
                                           Kiv::Xera::Host::DiskMapResult* /*result*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::CheckDiskUniqueness(const DiskMappingArray* /*mappings*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::FormatDiskMapping(const std::string& /*cacheDisk*/,
                                        const std::vector<std::string>& /*capacityDisks*/,
                                        const std::string& /*taskId*/, int32_t /*total*/, int32_t /*index*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::RestampDisks(const std::string& /*cacheDisk*/,
                                   const std::vector<std::string>& /*capacityDisks*/,
                                   const std::string& /*taskId*/, int32_t /*total*/, int32_t /*index*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::FormatDisks(Kiv::Xera::Host::DiskMapping* /*mapping*/, const std::string& /*taskId*/,
                                  int32_t /*total*/, int32_t /*index*/,
                                  Kiv::Xera::Host::DiskMapResult* /*result*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

}  // namespace Xerasvc
