#pragma once

#include <functional>
#include <string_view>

#include "base/export.h"

namespace Platform {

// Diverts the log lines of all stand-in libraries, one call at a time; null ends that.
XERA_EXPORT void SetLogSink(std::function<void(std::string_view line)> sink);

// For the logging stand-ins. False without a sink: the caller then writes the line to its usual place.
XERA_EXPORT bool OfferLogLine(std::string_view line);

}  // namespace Platform
