#pragma once

#include "context.h"

// The body of a context's poll thread: polls the device and processes its events until the running flag
// is cleared or processing fails. Signals the context's condition variable once it runs.
void TessrPollThread(TESSRContext* context);
