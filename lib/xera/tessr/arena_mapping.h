#pragma once

// Mapping the arena into a context and letting it go again. The main lock is held throughout.

#include "context.h"

// GET_SELF_UUID, MAP_ARENA and the attach, then the self UUID is stored. NUK_SHUTTING_DOWN, unlogged,
// while the directory is inactive; other failures are logged.
NUK_ReturnStatus TessrMapArena(TESSRContext* context);

// Forgets the attached arena and the self UUID. The device's mapping goes with UNMAP_ARENA or the close.
void TessrForgetArena(TESSRContext* context);
