#pragma once

// Readers of attribute lists skip names they do not know, which a newer peer may well send with every
// entry; the warning about them thins out as they keep coming.

#include <cstdint>

namespace ExprMsh {

// Whether the unknown attribute met after `seen` others is worth a warning: each of the first 100,
// then every 100th up to 10,000, every 10,000th up to 1,000,000 and every millionth after that.
constexpr bool ShouldReportUnknownAttribute(uint32_t seen) {
  return seen < 100 || (seen < 10'000 && seen % 100 == 0) || (seen < 1'000'000 && seen % 10'000 == 0) ||
         seen % 1'000'000 == 0;
}

// Counts one more unknown attribute, process-wide, and says whether to report it.
bool CountUnknownAttribute();

}  // namespace ExprMsh
