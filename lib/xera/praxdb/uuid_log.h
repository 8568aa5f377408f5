#pragma once

// How the placement database writes a UUID into a log line, in the form that base/uuid_format.h gives every
// library. Use as Log("Added " PXDB_UUID_FORMAT "\n", PXDB_UUID_ARGS(uuid)).

#include "base/uuid_format.h"

#define PXDB_UUID_FORMAT XERA_UUID_FORMAT
#define PXDB_UUID_ARGS(uuid) XERA_UUID_ARGS(uuid)
