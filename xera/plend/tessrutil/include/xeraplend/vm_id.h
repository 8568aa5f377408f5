#pragma once

// VM identifiers: the datastore path of a VM's configuration file, either by datastore name,
//   "[datastore] home/any/path.tlx",
// or by datastore URL,
//   "[]/kdfs/volumes/<container id>/home/any/path.tlx".
// The home directory of a VM on a Xera datastore is named by the UUID of its namespace object.
//
// Both functions throw the faults below (each logged) and initialise the directory scope as TessrUtil
// does. Container identifiers are those of the host's Xera datastores.

#include <string>
#include <vector>

#include "base/export.h"
#include "base/uuid.h"

namespace XeraTessrUtil {

// The first path component below the datastore. Quelo::Fault::InvalidArgument ("Malformed VMID: '...'")
// for an identifier of neither form; Kiv::Fault::InvalidDatastore when the datastore is none of the
// containers: by name, when "/kdfs/volumes/<name>" is no link to one of them (a name that is ".",
// "..", or holds "/" or NUL is refused unlooked at); by URL, when the URL is no container's.
XERA_EXPORT void ParseVmIdPath(const std::string& vmId, std::string& homeDirectory,
                               const std::vector<std::string>& containerIds);

// The UUID that the home directory names; Quelo::Fault::InvalidArgument ("Invalid VMID: ...") when it
// names none, besides the faults of ParseVmIdPath.
XERA_EXPORT void VmIdToHomeObjectUuid(const std::string& vmId, XeraUuid& uuid,
                                      const std::vector<std::string>& containerIds);

}  // namespace XeraTessrUtil
