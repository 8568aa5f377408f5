#pragma once

// The top-level directories of a datastore container: the namespace objects whose ZOB_NAME entry names
// that container, less those whose YMFS_NAME entry marks them hidden.

#include <string>
#include <vector>

#include "base/export.h"
#include "base/uuid.h"

namespace XeraTessrUtil {

struct TopLevelDirectory {
  std::string uuid;  // The directory object's UUID as text.
  std::string name;  // Its user-facing name.
};

// Appends the container's visible top-level directories to `directories`, in the directory's order.
// Throws Quelo::Fault::SystemError when the directory cannot be read or an entry cannot be fetched or
// decoded (logged); what it appended before stays. A directory whose YMFS_NAME entry cannot be read
// counts as visible. Initialises the directory scope as TessrUtil does.
XERA_EXPORT void GetTopLevelDirectories(const XeraUuid& container,
                                        std::vector<TopLevelDirectory>& directories);

}  // namespace XeraTessrUtil
