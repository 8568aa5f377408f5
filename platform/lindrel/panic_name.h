#pragma once

#include <string_view>

namespace Lindrel::System {

// The name that the report of a fatal error gives ("panic/name"); empty for "the process".
void SetPanicName(std::string_view name);

}  // namespace Lindrel::System
