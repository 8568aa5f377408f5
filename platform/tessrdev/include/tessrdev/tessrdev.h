#pragma once

// The directory device: open, control call and close. Reads and polls of the descriptor are the
// system's own read(2) and poll(2): the descriptor is the read end of a non-blocking pipe on which the
// directory writes one 88-byte event record per event. It is never writable, so a poll that also asks
// for writable does not spin, and it never reports hang-up, even when the directory goes away.
//
// Each call passes its named fault point first: "tessrdev.Open", "tessrdev.Close" and
// "tessrdev.Control.<operation name>" (such as "tessrdev.Control.SUBSCRIBE") and "tessrdev.SetActive". A
// fired point fails the call with -1 and the point's code as errno. Thread-safe: one descriptor may be used
// by several threads.

#include "base/export.h"

// Connects to the directory at `path` (a host path such as "/dev/tessr", resolved through the root).
// `flags` are open(2)'s; O_RDWR is required and O_NONBLOCK is implied. A descriptor, or -1 with errno
// (ENOENT or ECONNREFUSED when no directory serves the path, EPROTO when it answers wrongly).
XERA_C_EXPORT int TessrDev_Open(const char* path, int flags);

// The control call with request code kTessrRequestCode and a TESSRRequest. The directory's result is in
// the request's status field. MAP_ARENA maps the arena read-only and writes its address into the
// payload; UNMAP_ARENA, and the close, unmap it. -1 with errno on a transport failure: EBADF for a
// descriptor that this device did not open, ENOTTY for another request code, EFAULT for a missing
// request or payload, EINVAL for an unknown operation or a payload too long to send, EPIPE when the
// directory has gone away.
XERA_C_EXPORT int TessrDev_Control(int fd, unsigned long request, void* argument);

// Closes the descriptor: the directory forgets this device's subscriptions and pending work, and the
// arena mapping goes. 0, or -1 with errno (EBADF).
XERA_C_EXPORT int TessrDev_Close(int fd);

// The host's side of its cluster membership: activates the directory at `path` (when `active` is not 0)
// or deactivates it, as the kernel does when the host joins or leaves its cluster. Devices hear of it by
// their status event. Returns the directory's status (0 also when it was so already), or -1 with errno
// (ENOENT or ECONNREFUSED when no directory serves the path).
XERA_C_EXPORT int TessrDev_SetActive(const char* path, int active);
