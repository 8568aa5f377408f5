#pragma once

#include <functional>
#include <string_view>

#include "base/export.h"

// The log of both storage-control libraries. Lines go to the function that libxeranukctl's InitLibLogger
// installs, cut to its length; without one (or after an empty one), to the process's log sink, if any.
// Never a secret in a line.
namespace Trunctl::LibLog {

inline constexpr int kError = 3;
inline constexpr int kWarning = 4;
inline constexpr int kInfo = 5;

XERA_EXPORT void Install(std::function<void(int level, std::string_view line)> log, size_t maxLength);
XERA_EXPORT void Write(int level, std::string_view line);

}  // namespace Trunctl::LibLog
