#pragma once

// The managed-object reference by which results name this host.

#include "kiv/base_types.h"
#include "lindrel/ref.h"
#include "quelo/mo_ref.h"
#include "quelo/soap_stub_adapter.h"

namespace Plendsvc {

inline constexpr char kHostSystemId[] = "ha-host";

inline Lindrel::Ref<Quelo::MoRef> MakeHostSystemRef() {
  return Quelo::MakeMoRef(Quelo::GetMoType<Kiv::HostSystem>(), kHostSystemId);
}

}  // namespace Plendsvc
