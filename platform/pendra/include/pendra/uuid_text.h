#pragma once

#include <cstddef>

#include "base/export.h"

// A new random UUID as sixteen hex pairs, "52 1f ... 9a-c4 ... 07", in memory that the caller gives
// to free(). Null on failure (fault point "pendra.UUID_CreateRandom").
XERA_EXPORT char* UUID_CreateRandom();

// Rewrites 32 hex digits, set apart by any blanks and hyphens, in the lower-case 8-4-4-4-12 form.
// `packed` holds `size` bytes and may be `text` itself. False, with nothing written, when the text
// is no UUID or the result does not fit (fault point "pendra.UUID_PackText").
XERA_EXPORT bool UUID_PackText(const char* text, char* packed, size_t size);
