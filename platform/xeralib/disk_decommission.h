#pragma once

// Moving the data off a disk before it leaves the cluster. The library asks the placement daemon through
// the disk's decommission entry (DISK_DECOM_STATE, UUID the disk, owner this node): it writes the request,
// follows the entry while the daemon rewrites it (reporting the daemon's progress to the task), and deletes
// the entry once the decommission has ended, however it ended. The decommission ends with the daemon's
// success or failure (a cancel is answered with a failure), with the owner's reset of the code to 0 (an
// abort), when the entry or the directory goes away, or when the process abandons its waits.
//
// Call it with no lock of the library held and never on the directory client's event thread.

#include <string>
#include <string_view>

#include "xeralib/disks.h"

namespace Trunctl::Xera {

// Whether a removal in this mode moves data first: a member host and any mode but kNoAction.
bool NeedsEvacuation(std::string_view evacuationMode);

// Returns once the data is off the disk. Throws Lib::Xera::XeraCtlException when the decommission fails,
// is cancelled or aborted, or cannot be asked for.
void DecommissionDisk(const std::string& xeraUuid, std::string_view evacuationMode,
                      const DiskOpProgress& progress);

// Ends every wait under way with a failure.
void AbandonDiskDecommissions();

}  // namespace Trunctl::Xera
