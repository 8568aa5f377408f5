#pragma once

// The texts of the errors that the module raises with their database error code.

#include <string>
#include <string_view>

namespace Xera::PerfQuery {

inline constexpr char kInvalidParameters[] = "Invalid parameters";
inline constexpr char kFailedToInit[] = "Failed to init perf query module";
inline constexpr char kFailedToExecuteStatements[] = "Failed to execute statements";
inline constexpr char kFailedToExecuteQuery[] = "Failed to execute query";
inline constexpr char kUnableToExecuteQuery[] = "Unable to execute query";
inline constexpr char kFailedToAllocMemory[] = "Failed to alloc memory";
inline constexpr char kFailedToConvertResult[] = "Failed to convert result into tuples";

// The longest text of a query error; a longer one is cut there.
inline constexpr size_t kMaxQueryErrorLength = 79;

// "<message>. DB error code: <code>, please check log file for details", or for code 0
// "<message> Please check log file for details", cut to kMaxQueryErrorLength characters.
std::string FormatQueryError(std::string_view message, int code);

}  // namespace Xera::PerfQuery
