#pragma once

// Central policy profiles and the cluster's policies. A profile reaches a host as text: either the central
// server's XML document, which the conversion library /lib64/libxerarotk.so turns into expression text, or
// expression text itself. The library is loaded on the first XML profile and kept; while it cannot be
// loaded, or lacks its entry point, every XML profile fails with NUK_FAILURE and the next one tries again.
// Both functions may run on any number of threads at once.

#include <cstdint>

#include "base/export.h"
#include "status/return_status.h"

extern "C" {

// The profile of `profileLength` bytes as a normalised XeraConfigurationPolicy attribute list in the
// caller's buffer (`length`: the buffer's size going in, the bytes written or needed coming out): the
// policy's known attributes in descriptor order, each once, without those at their default value. Fails
// with the conversion library's status for XML that it refuses without handing a text back (a text that it
// hands back with a refusal is read all the same), NUK_FAILURE when it cannot be used or succeeds without
// a text, the converter's status for expression text that does not parse, NUK_BUF_TOO_SMALL when the
// profile's expression needs more than 64 KiB, the marshaller's for a policy that does not read or fit,
// NUK_BAD_PARAM for a null `profile`, `length` or `buffer`, and NUK_NO_MEMORY.
XERA_EXPORT NUK_ReturnStatus XERA_ROTKToXeraPolicy(const char* profile, uint32_t profileLength,
                                                   uint32_t* length, void* buffer);

// The expression of `length` bytes as expression text in `*text`, NUL-terminated and allocated with
// exprDefaultAlloc, through which the caller frees it. NUK_BAD_PARAM for a null `text` or `expression`, a
// length of 0 or a malformed expression; NUK_NO_MEMORY. A failure leaves `*text` null.
XERA_EXPORT NUK_ReturnStatus XERA_XeraExpressionToROTK(const void* expression, uint32_t length, char** text);

}  // extern "C"
