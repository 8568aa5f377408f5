#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/export.h"

using MD5Digest = std::array<uint8_t, 16>;

// For deriving directory keys from names; not for security.
XERA_EXPORT MD5Digest MD5_Digest(const void* data, size_t size);

// Stores the Base64 text, without line breaks, in memory that the caller gives to free(). False,
// with a null text, on failure (fault point "pendra.Base64_EasyEncode").
XERA_EXPORT bool Base64_EasyEncode(const void* data, size_t size, char** text);
