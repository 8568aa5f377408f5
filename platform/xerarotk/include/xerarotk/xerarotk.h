#pragma once

// The central-policy conversion library, which a host installs as /lib64/libxerarotk.so and its users load
// by path. It turns a storage policy profile of the central management server, an XML document, into the
// cluster's own texts. platform/xerarotk/README.md describes the profile and both results.
//
// Both entry points take the profile's first `length` bytes and, on success, return 0 with `*output` a
// NUL-terminated text from malloc, which the caller frees, and `*outputLength` its length without the
// NUL. A malformed profile, or a null text, output or output length, gives NUK_BAD_PARAM; no memory gives
// NUK_NO_MEMORY. A failure sets `*output` to null (when there is an output to set) and allocates nothing.
// They keep no state and may run on any number of threads at once.

#include <dlfcn.h>

#include <cstdint>

#include "base/export.h"
#include "status/return_status.h"

extern "C" {

// The profile as the text form of a policy expression: an attribute list of its rules.
XERA_EXPORT NUK_ReturnStatus XERA_ROTKToXeraExpressionString(const char* text, uint32_t length, char** output,
                                                             uint32_t* outputLength);

// The profile as a policy filter: the conditions that a policy meeting the profile satisfies.
XERA_EXPORT NUK_ReturnStatus XERA_ROTKToXeraPolicyFilter(const char* text, uint32_t length, char** output,
                                                         uint32_t* outputLength);

}  // extern "C"

// What a user looks up by name.
using XeraRotkConvertFn = NUK_ReturnStatus (*)(const char* text, uint32_t length, char** output,
                                               uint32_t* outputLength);
inline constexpr char kXeraRotkLibraryPath[] = "/lib64/libxerarotk.so";
inline constexpr char kXeraRotkExpressionEntry[] = "XERA_ROTKToXeraExpressionString";
inline constexpr char kXeraRotkFilterEntry[] = "XERA_ROTKToXeraPolicyFilter";

// How users dlopen it: its own symbols first, so that it keeps the libraries it was built with. The address
// sanitizer refuses RTLD_DEEPBIND.
#if defined(XERA_SANITIZED)
inline constexpr int kXeraRotkLoadFlags = RTLD_LAZY;
#else
inline constexpr int kXeraRotkLoadFlags = RTLD_LAZY | RTLD_DEEPBIND;
#endif
