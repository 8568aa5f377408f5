#pragma once

// The kernel statistics that matter to the storage stack, as one JSON object: fifteen sections, each
// "<name>-taken" (seconds since the epoch) followed by "<name>" with the node's value, or null where the
// node cannot be read. A node of the hexadecimal kind appears as a bare 0x number, as the dump's readers
// expect. A kernel whose interface signature differs from this library's still gets the whole document,
// after one line on standard error.
//
// Diagnostics go to standard error ("Failed to get node info" and failed instance lists to standard output),
// except that one aimed at the dump's own descriptor goes to the other of the two. Each call keeps its own
// state, so calls from several threads do not disturb each other.

#include "base/export.h"
#include "status/return_status.h"

extern "C" {

// Writes the document to `fd`. NUK_NO_MEMORY when the output buffer cannot be had; NUK_FAILURE when a write
// fails (nothing more is written after it).
XERA_EXPORT NUK_ReturnStatus QsnDump_BuildJsonToFd(int fd);
// QsnDump_BuildJsonToFd on descriptor 1.
XERA_EXPORT NUK_ReturnStatus QsnDump_BuildJsonToStdout(void);
// Hands out the NUL-terminated document in `*text`, which the caller frees with free(). NUK_NO_MEMORY when
// the buffer cannot be had or grown, with `*text` null; NUK_BAD_PARAM for a null `text`.
XERA_EXPORT NUK_ReturnStatus QsnDump_BuildJsonToStr(char** text);

}  // extern "C"
