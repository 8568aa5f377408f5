// Mapping a VM identifier to the home directory below its datastore, and to the home object's UUID.

#include "xeraplend/vm_id.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <stdexcept>

#include "base/root.h"
#include "vm_id_parse.h"
#include "xeraplend/tessr_faults.h"
#include "xeraplend/tessr_util.h"
#include "xeraplend/uuid_text.h"

namespace XeraTessrUtil {
namespace VmId {
namespace {

// The longest link target read for a datastore's path.
constexpr size_t kMaxLinkTarget = 1023;

const boost::regex& ByName() {
  static const boost::regex expression(R"(^\[([^\]]*)\][\s]*([^/\s]*)/.*\.tlx$)", boost::regex::perl);
  return expression;
}

const boost::regex& ByUrl() {
  static const boost::regex expression(R"(^\[\][^/]*(/kdfs/volumes/[^/]*)/([^/]*)/.*\.tlx$)",
                                       boost::regex::perl);
  return expression;
}

struct Parts {
  std::string datastoreName;
  std::string datastoreUrl;
  std::string homeDirectory;
};

// The whole identifier must match: a search would also take an identifier's later line.
bool MatchWhole(const std::string& text, const boost::regex& expression, boost::smatch& match) {
  try {
    return boost::regex_match(text, match, expression);
  } catch (const std::runtime_error&) {
    // The matcher gave up on the text, which is then no identifier it can read.
    return false;
  }
}

Parts Split(const std::string& vmId) {
  Parts parts;
  boost::smatch match;
  if (vmId.starts_with("[]")) {
    if (MatchWhole(vmId, ByUrl(), match)) {
      parts.datastoreUrl = match[1];
      parts.homeDirectory = match[2];
    }
  } else if (MatchWhole(vmId, ByName(), match)) {
    parts.datastoreName = match[1];
    parts.homeDirectory = match[2];
  }
  return parts;
}

// The name becomes one component of a path, so it must name nothing but an entry of the volumes folder.
bool IsPlainName(const std::string& name) {
  return name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

bool IsContainer(const std::string& id, const std::vector<std::string>& containerIds) {
  return std::find(containerIds.begin(), containerIds.end(), id) != containerIds.end();
}

// A datastore's path under the volumes folder is a link to its container.
bool NamesContainer(const Lindrel::Service::Logger& log, const std::string& name,
                    const std::vector<std::string>& containerIds) {
  if (!IsPlainName(name)) {
    return false;
  }
  const std::string path = Platform::ResolvePath(kDatastorePathPrefix + name);
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
    return false;
  }
  char target[kMaxLinkTarget];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  if (length < 0) {
    return false;
  }
  const std::string realPath(target, static_cast<size_t>(length));
  log.Info("xeraDatastore real path: %1", realPath);
  return IsContainer(realPath, containerIds);
}

bool IsContainerUrl(const std::string& url, const std::vector<std::string>& containerIds) {
  return std::any_of(containerIds.begin(), containerIds.end(),
                     [&url](const std::string& id) { return url == kDatastorePathPrefix + id; });
}

}  // namespace

void ParseVmIdPath(const Lindrel::Service::Logger& log, const std::string& vmId, std::string& homeDirectory,
                   const std::vector<std::string>& containerIds) {
  const Parts parts = Split(vmId);
  if (parts.homeDirectory.empty()) {
    log.Error("Error parsing vmID path: %1", vmId);
    ThrowInvalidArgument("Malformed VMID: '" + vmId + "'");
  }
  if (!parts.datastoreName.empty()) {
    if (!NamesContainer(log, parts.datastoreName, containerIds)) {
      log.Error("Error looking up datastore by name: %1", parts.datastoreName);
      ThrowInvalidDatastore(parts.datastoreName);
    }
  } else if (!IsContainerUrl(parts.datastoreUrl, containerIds)) {
    log.Error("Error looking up datastore by URL: %1", parts.datastoreUrl);
    ThrowInvalidDatastore(parts.datastoreUrl);
  }
  homeDirectory = parts.homeDirectory;
}

XeraUuid ToHomeObjectUuid(const Lindrel::Service::Logger& log, const std::string& vmId,
                          const std::vector<std::string>& containerIds) {
  std::string homeDirectory;
  ParseVmIdPath(log, vmId, homeDirectory, containerIds);
  XeraUuid uuid;
  const size_t converted = ParseUuid(homeDirectory, uuid);
  if (converted != kUuidBytes) {
    log.Error("Error parsing home directory '%1' (%2 results)", homeDirectory, converted);
    ThrowInvalidArgument("Invalid VMID: " + vmId);
  }
  log.Info("Complete: Mapped VMID '%1' --> '%2'", vmId, FormatUuid(uuid));
  return uuid;
}

}  // namespace VmId

void ParseVmIdPath(const std::string& vmId, std::string& homeDirectory,
                   const std::vector<std::string>& containerIds) {
  const TessrUtil scope;
  VmId::ParseVmIdPath(scope.Log(), vmId, homeDirectory, containerIds);
}

void VmIdToHomeObjectUuid(const std::string& vmId, XeraUuid& uuid,
                          const std::vector<std::string>& containerIds) {
  const TessrUtil scope;
  uuid = VmId::ToHomeObjectUuid(scope.Log(), vmId, containerIds);
}

}  // namespace XeraTessrUtil
