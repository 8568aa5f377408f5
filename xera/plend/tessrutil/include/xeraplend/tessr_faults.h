#pragma once

// The faults of the directory utilities and of the code that uses them. Those that take a logger log the
// message at error level before they throw it.

#include <string>

#include "lindrel/logger.h"

namespace XeraTessrUtil {

// A Quelo::Fault::SystemError whose reason is the message.
[[noreturn]] void ThrowSystemError(const std::string& message);
[[noreturn]] void ThrowSystemError(const Lindrel::Service::Logger& log, const std::string& message);
// A Quelo::Fault::InvalidArgument whose invalid property is `property`.
[[noreturn]] void ThrowInvalidArgument(const std::string& property);
// A Kiv::Fault::InvalidDatastore with this name and no datastore.
[[noreturn]] void ThrowInvalidDatastore(const std::string& name);

}  // namespace XeraTessrUtil
