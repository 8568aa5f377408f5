#pragma once

// An object's configuration tree, read whole from its ZOB_OBJECT entry.

#include "lindrel/logger.h"
#include "tessr_entry.h"
#include "xera_config_tree.h"

namespace Plendsvc {

// Fetches the newest revision of the entry that `header` names and builds its tree into `tree`. A failure
// is logged with the object's UUID and its status returned; `tree` is then empty.
NUK_ReturnStatus ReadObjectTree(const Lindrel::Service::Logger& logger, const TESSREntryHeader& header,
                                XeraConfigTreePtr& tree);

}  // namespace Plendsvc
