#pragma once

// The Python bridge libpybrel: what the Python modules of the process share. Link `pybrel` and include
// this.

#include "pybrel/convert.h"
#include "pybrel/fault.h"
#include "pybrel/formatters.h"
#include "pybrel/gil.h"
#include "pybrel/liveness.h"
#include "pybrel/mo_manager.h"
#include "pybrel/op_id.h"
#include "pybrel/op_tracer.h"
#include "pybrel/request_context.h"
#include "pybrel/soap_connection.h"

// Readies the bridge in the running interpreter: the Python module "pybrel" with the API classes, the
// exit gate, the lock checks of debug builds. Call at module start, with or without the interpreter
// lock; the first call readies the bridge, later ones (of any thread) answer its result. False, with the
// reason on the default logger and no Python error pending, when the interpreter cannot be readied.
XERA_EXPORT bool PybrelLib_Init();
