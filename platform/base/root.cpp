#include "base/root.h"

#include <cstdlib>

namespace Platform {

std::string ResolvePath(std::string_view hostPath) {
  constexpr std::string_view kHostPlaces[] = {"/etc/drumel", "/var/run/drumel", "/dev/tessr",
                                              "/lib64",      "/kdfs",           "/scratch"};
  if (const char* root = std::getenv("XERA_ROOT")) {
    for (const std::string_view place : kHostPlaces) {
      if (hostPath.starts_with(place) && (hostPath.size() == place.size() || hostPath[place.size()] == '/')) {
        return std::string(root).append(hostPath);
      }
    }
  }
  return std::string(hostPath);
}

}  // namespace Platform
