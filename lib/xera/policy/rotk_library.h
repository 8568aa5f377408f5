#pragma once

// The conversion library's expression entry point, loaded and looked up on first need.

#include "xerarotk/xerarotk.h"

// The entry point, or null after logging why it cannot be had. What was obtained is kept for the life of
// the process; what was not is tried again by the next call.
XeraRotkConvertFn XeraPolicy_RotkExpressionEntry();
