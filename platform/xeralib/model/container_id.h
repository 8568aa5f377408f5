#pragma once

#include <string>

namespace Trunctl::Xera::Model {

// A datastore's container, by which its folder under the volumes folder is named: "xera:", then the UUID's
// 32 hexadecimal digits as 16, "-" and 16.
inline std::string ContainerIdOf(const std::string& datastoreUuid) {
  std::string hex;
  for (const char c : datastoreUuid) {
    if (c != '-') {
      hex += c;
    }
  }
  return "xera:" + hex.substr(0, 16) + "-" + hex.substr(16);
}

}  // namespace Trunctl::Xera::Model
