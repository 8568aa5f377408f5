#pragma once

#include <string>
#include <string_view>

#include "base/export.h"

namespace Platform {

// Where a path of the host really lies. With XERA_ROOT set, it is put before paths under /etc/drumel,
// /var/run/drumel, /dev/tessr, /lib64, /kdfs and /scratch. Any other path comes back unchanged.
XERA_EXPORT std::string ResolvePath(std::string_view hostPath);

}  // namespace Platform
