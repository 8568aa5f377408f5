#pragma once

// The text form of object UUIDs in the provider's directory code: the sixteen bytes in memory order as
// lower-case hexadecimal pairs, grouped 8-4-4-4-12 by dashes (36 characters).

#include <cstddef>
#include <string>
#include <string_view>

#include "base/export.h"
#include "base/uuid.h"

namespace XeraTessrUtil {

inline constexpr size_t kUuidTextLength = 36;
inline constexpr size_t kUuidBytes = 16;

XERA_EXPORT std::string FormatUuid(const XeraUuid& uuid);

// The value of one hexadecimal digit of either case, or -1 for any other character.
XERA_EXPORT int HexDigitValue(char c);

// Reads bytes from the start of `text`: each byte is one or two hexadecimal digits of either case, and
// a dash must follow bytes 4, 6, 8 and 10. Returns how many bytes converted before the text ended or
// stopped matching; the text is a UUID only when that is 16, and what follows the last byte is ignored.
// `uuid` holds the converted bytes, the rest zero.
XERA_EXPORT size_t ParseUuid(std::string_view text, XeraUuid& uuid);

}  // namespace XeraTessrUtil
