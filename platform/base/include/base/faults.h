#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"

// Named points through which stand-in operations pass, so that a test can count, fail or hold them. A point
// is called "library.Operation"; a test selects points by prefix. Per process and thread-safe.
namespace Platform::Faults {

// For stand-ins. Records the call, waits while it is blocked, and returns 0 or the code to fail with.
// An operation with a single way to fail may take any other value than 0 for it.
XERA_EXPORT uint32_t Pass(std::string_view point);

inline constexpr uint64_t kForever = UINT64_MAX;

// Fails the nth matching call from now (n counts from 1), and `times` - 1 matching calls after it.
// A code of 0 holds the calls instead, as Block does.
XERA_EXPORT void Fail(std::string_view prefix, uint64_t nth = 1, uint32_t code = 1, uint64_t times = 1);
// Holds the nth matching call from now until Release or Reset.
XERA_EXPORT void Block(std::string_view prefix, uint64_t nth = 1);
XERA_EXPORT void Release();
// Drops all rules and records, and releases what is held.
XERA_EXPORT void Reset();

// Since the last Reset: matching calls, and calls that a rule failed or held.
XERA_EXPORT uint64_t Calls(std::string_view prefix);
XERA_EXPORT uint64_t Fired();
// The most recent matching calls, oldest first.
XERA_EXPORT std::vector<std::string> History(std::string_view prefix);

}  // namespace Platform::Faults
