#pragma once

#include "base/uuid.h"

// Whether the disk (or cache device) may count towards capacity: its HEALTH_STATUS entry is healthy and
// carries none of the flags 0x70, and the host that owns that entry is not decommissioning. Every lookup
// that fails leaves the disk out, with a warning.
bool Xera_CapacityDiskUsable(XeraUuid disk);
