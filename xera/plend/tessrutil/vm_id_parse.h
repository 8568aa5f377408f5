#pragma once

// The VM identifier mapping behind vm_id.h, with the logger passed in, so that it can be driven without
// a directory scope.

#include <string>
#include <vector>

#include "base/uuid.h"
#include "lindrel/logger.h"

namespace XeraTessrUtil::VmId {

inline constexpr char kDatastorePathPrefix[] = "/kdfs/volumes/";

void ParseVmIdPath(const Lindrel::Service::Logger& log, const std::string& vmId, std::string& homeDirectory,
                   const std::vector<std::string>& containerIds);

XeraUuid ToHomeObjectUuid(const Lindrel::Service::Logger& log, const std::string& vmId,
                          const std::vector<std::string>& containerIds);

}  // namespace XeraTessrUtil::VmId
