#pragma once

// Paths of the kernel's system-information tree, such as "/config/XERA/intOpts/PraxDedupRatio".

#include <cstdint>

#include "base/export.h"
#include "pendra/qsn.h"
#include "status/return_status.h"

extern "C" {

// Resolves a path from the root, ignoring empty parts: below a module-root node a part names a module, whose
// root the walk goes on from; below an instance node a part names an instance and is skipped (one part
// only); any other part names a child. NUK_OK with the last node and the module in force (`module` may be
// null); an empty path is node 0 of module 0. NUK_NOT_FOUND when a part cannot be followed, with nothing
// left held, and for a null path or node.
XERA_EXPORT NUK_ReturnStatus Xera_QsnLookupPath(const char* path, QsnNodeId* node, QsnModuleId* module);

}  // extern "C"
