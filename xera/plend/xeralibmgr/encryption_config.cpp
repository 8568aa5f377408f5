// Applying an encryption configuration. Not built yet: each operation refuses with NotImplemented.

#include "kiv/base_types.h"
#include "xera/storage_host_types.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

void XeraManagerImpl::UpdateEncryptionConfig(const EncryptionInfoRecord* /*record*/, bool& /*kekRekeyed*/,
                                             bool& /*kmsReplaced*/, std::string& /*oldKekId*/,
                                             std::string& /*oldKmsClusterId*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

void ValidateEncryptionConfig(const XeraManagerImpl& /*bridge*/, const EncryptionInfoRecord& /*record*/) {
  Lindrel::MakeRef<Quelo::Fault::NotImplemented>()->Throw();
}

}  // namespace Xerasvc
