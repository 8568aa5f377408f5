#pragma once

// Bounded string functions. Every result is NUL-terminated, even a truncated one.

#include <cstdarg>
#include <cstddef>

#include "base/export.h"

// The length written, or -1 when the text was cut to fit `size` bytes.
[[gnu::format(printf, 3, 4)]] XERA_EXPORT int Str_Sprintf(char* buffer, size_t size, const char* format, ...);
[[gnu::format(printf, 3, 4)]] XERA_EXPORT int Str_Snprintf(char* buffer, size_t size, const char* format,
                                                           ...);
[[gnu::format(printf, 3, 0)]] XERA_EXPORT int Str_Vsnprintf(char* buffer, size_t size, const char* format,
                                                            va_list args);

// The text in memory that the caller gives to free(), or null when memory is short (fault point
// "pendra.Str_Asprintf"). `length`, which may be null, gets its length.
[[gnu::format(printf, 2, 3)]] XERA_EXPORT char* Str_Asprintf(size_t* length, const char* format, ...);

// The length of the result, or -1 when it was cut to fit `size` bytes.
XERA_EXPORT int Str_Strcpy(char* buffer, const char* text, size_t size);
XERA_EXPORT int Str_Strcat(char* buffer, const char* text, size_t size);

// The text's length, but at most `limit`.
XERA_EXPORT size_t Str_Strlen(const char* text, size_t limit);
