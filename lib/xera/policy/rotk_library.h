#pragma once

// The conversion library's expression entry point, loaded and looked up on first need.

#include "xerarotk/xerarotk.h"

// The entry point, or null after logging why it cannot be had. What was obtained is kept for the life of
// the process; what was not is tried again by the next call.
XeraRotkConvertFn XeraPolicy_RotkExpressionEntry();

// Closes the library and forgets the entry point, so that the next XML profile loads what is installed
// then. For tests, between cases: no conversion may be under way, nor start before this returns.
void XeraPolicy_UnloadRotkLibrary();
