#pragma once

// The pieces of the object queries that need no directory: reading a container identifier and turning the
// what-if decommission record into its API form.

#include <string_view>

#include "base/uuid.h"
#include "lindrel/ref.h"
#include "xera/storage_host_types.h"
#include "xeralib/what_if.h"

namespace Xera::PyTessrUtil {

// "xera:" and exactly sixteen hexadecimal digits (either case) on each side of a "-", giving the
// container's UUID bytes in order. False, with `uuid` undefined, for any other text.
bool ParseContainerId(std::string_view text, XeraUuid& uuid);

// One mode of the what-if record: success, and on failure the extra space and whether inaccessible objects
// caused it, else the bytes to synchronise and both object lists.
Lindrel::Ref<Kiv::Xera::Host::XeraWhatIfEvacDetail> ToWhatIfEvacDetail(const XeraWhatIf_ModeResult& mode);

}  // namespace Xera::PyTessrUtil
