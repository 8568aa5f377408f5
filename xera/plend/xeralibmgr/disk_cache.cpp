// The disk cache, disk queries and disk results. Not built yet: each operation refuses with NotImplemented.

#include "kiv/base_types.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

void XeraManagerImpl::QueryDisksForXera(const std::vector<std::string>& /*names*/, const DiskArray* /*disks*/,
                                        std::string& /*faultText*/, std::string& /*resultText*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::RefreshDiskCacheLocked(bool /*force*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::RefreshDiskCache(bool /*force*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void XeraManagerImpl::InvalidateDiskCache() { Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw(); }

}  // namespace Xerasvc
