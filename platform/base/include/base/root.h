#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/export.h"

namespace Platform {

// Where a path of the host really lies. With XERA_ROOT set, it is put before paths under /etc/drumel,
// /var/run/drumel, /dev/tessr, /lib64, /kdfs and /scratch. Any other path comes back unchanged.
XERA_EXPORT std::string ResolvePath(std::string_view hostPath);

// What a stand-in makes from the host at its first use (its models of the host, the description it
// read) it keeps for the life of the process, and registers here how to forget it. A test program, whose
// every test has a host of its own, forgets it all between tests, while nothing uses the stand-ins; a host
// process never does. An object made before stays valid for whoever still holds it: forgetting only makes
// the next use make it anew. Thread-safe.
XERA_EXPORT void OnForgetHostState(std::function<void()> forget);
XERA_EXPORT void ForgetHostState();

}  // namespace Platform
