#include "base/root.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace Platform {
namespace {

std::mutex gForgetMutex;
// Guarded by gForgetMutex. Never destroyed: stand-ins register from their static initialisers.
std::vector<std::function<void()>>& Forgetters() {
  static auto& forgetters = *new std::vector<std::function<void()>>();
  return forgetters;
}

}  // namespace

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

void OnForgetHostState(std::function<void()> forget) {
  const std::lock_guard lock(gForgetMutex);
  Forgetters().push_back(std::move(forget));
}

void ForgetHostState() {
  std::vector<std::function<void()>> forgetters;
  {
    const std::lock_guard lock(gForgetMutex);
    forgetters = Forgetters();
  }
  for (const std::function<void()>& forget : forgetters) {
    forget();
  }
}

}  // namespace Platform
