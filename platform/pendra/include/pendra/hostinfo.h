#pragma once

// Time, from the clock that tests can advance.

#include <cstdint>

#include "base/export.h"

// Monotonic nanoseconds.
XERA_EXPORT int64_t Hostinfo_SystemTimerNS();
// Microseconds since the epoch.
XERA_EXPORT int64_t Hostinfo_GetTimeOfDay();

XERA_EXPORT void Util_Usleep(int64_t microseconds);
