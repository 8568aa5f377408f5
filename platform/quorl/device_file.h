#pragma once

// Where a device lies among the files of the simulated host, and how its parameters read.

#include <string>
#include <string_view>

#include "quorl/smart.h"

namespace Quorl {

// The device's file, or empty for a name that names no device.
std::string DeviceFilePath(std::string_view device);

// 0, ENODEV when the file is gone, or EIO for a device that does not answer or a malformed record.
int ReadDeviceFile(const std::string& path, SmartParamBundle* bundle);

}  // namespace Quorl
