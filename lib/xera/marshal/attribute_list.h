#pragma once

// Limits of the attribute-list reader, internal to the marshaller.

#include <cstdint>

namespace ExprMsh {

// A read that stores more owning attributes than this fails with NUK_LIMIT_EXCEEDED: it has to
// remember each, so that a name that comes twice gives back its first value.
inline constexpr uint32_t kMaxOwningAttributes = 64;

// Readers skip names they do not know, which a newer peer may well send with every entry, so the
// warning about them thins out as they keep coming. Whether the unknown attribute met after `seen`
// others is worth one: each of the first 100, then every 100th up to 10,000, every 10,000th up to
// 1,000,000 and every millionth after that.
constexpr bool ShouldReportUnknownAttribute(uint32_t seen) {
  return seen < 100 || (seen < 10'000 && seen % 100 == 0) || (seen < 1'000'000 && seen % 10'000 == 0) ||
         seen % 1'000'000 == 0;
}

// Counts one more unknown attribute, process-wide, and says whether to report it.
bool CountUnknownAttribute();

}  // namespace ExprMsh
