#pragma once

#include "context.h"

// Status changes: the status event's handling, and the callbacks that hear of it.

// Handles a status event: maps the arena when the directory became active, tells every status callback,
// and when it became inactive unmaps the arena once its last reader has left.
void TessrChangeStatus(TESSRContext* context, uint32_t statusWord);

// Adds a callback and calls it at once with the current status. NUK_EXISTS for a second one with the
// same callback and context; NUK_NOT_PERMITTED from a status callback of the context.
NUK_ReturnStatus TessrAddStatusCallback(TESSRContext* context, TESSRStatusCallback callback,
                                        void* callbackContext);
// Removes the first with this callback and context, whatever state the context is in; from a status
// callback of the context it only warns.
void TessrRemoveStatusCallback(TESSRContext* context, TESSRStatusCallback callback, void* callbackContext);
