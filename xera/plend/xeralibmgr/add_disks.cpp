// Claiming disks: the mapping computation and the two claims. Not built yet: each operation refuses with
// NotImplemented.

#include "kiv/base_types.h"
#include "xera/storage_host_types.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

void XeraManagerImpl::AddDisks(const std::vector<std::string>& /*diskTexts*/, const std::string& /*taskId*/,
                               std::string& /*faultText*/, std::string& /*resultText*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::AutoClaimDisks(const std::string& /*taskId*/, std::string& /*faultText*/,
                                     std::string& /*resultText*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::ComputeDiskMappings(const DiskArray* /*disks*/, bool /*allFlash*/,
                                          Lindrel::Ref<DiskMappingArray>& /*mappings*/, bool& /*exceeded*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::ComputeAllFlashMappings(const DiskArray* /*disks*/,
                                              Lindrel::Ref<DiskMappingArray>& /*mappings*/,
                                              std::vector<std::string>& /*usedNames*/, bool& /*exceeded*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::SplitAllFlashDisks(const DiskArray* /*disks*/,
                                         Lindrel::Ref<DiskMappingArray>& /*allFlashMappings*/,
                                         Lindrel::Ref<DiskArray>& /*remaining*/, bool& /*exceeded*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::AddRestampMappings(const DiskArray* /*disks*/, DiskMappingArray* /*mappings*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

}  // namespace Xerasvc
