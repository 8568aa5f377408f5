#pragma once

// Requests to the directory device and reads of its events.

#include <cstdint>

#include "status/return_status.h"
#include "tessr_protocol.h"

// The outcome of one control call.
struct TessrReply {
  int result;               // of the control call: negative for a transport failure, errno then set
  NUK_ReturnStatus status;  // the directory's, when the call went through

  bool Failed() const { return result < 0; }
};

// Sends one request; `payload` may be null with length 0.
TessrReply TessrDevice_Call(int device, TESSROperation operation, void* payload, uint32_t length);

// Sends one request and reports a transport failure as "ioctl(<name>) returned %d: %s\n" and
// NUK_FAILURE; otherwise the directory's status, unlogged.
NUK_ReturnStatus TessrDevice_Request(int device, TESSROperation operation, void* payload, uint32_t length);

// Reads one event. NUK_WOULD_BLOCK when none waits; NUK_OK with `*delivered` false when a signal
// interrupted the read; NUK_FAILURE, logged, for a failed or short read.
NUK_ReturnStatus TessrDevice_ReadEvent(int device, TESSREvent* event, bool* delivered);
