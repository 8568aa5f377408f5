// The utility calls, over the information object and the host description.

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/first_use.h"
#include "base/root.h"
#include "fault_domain.h"
#include "fault_injection.h"
#include "lib_log.h"
#include "model/container_id.h"
#include "model/durable_file.h"
#include "model/host_description.h"
#include "model/host_paths.h"
#include "model/sealer.h"
#include "xeralib/nukctl.h"

namespace NukCtl::Xera {
namespace {

namespace Model = Trunctl::Xera::Model;
using Trunctl::Lib::Xera::XeraCtlException;

constexpr std::string_view kSharedSecretPurpose = "shared secret";
constexpr size_t kSharedSecretBytes = 32;

// Read at first use, as the information object reads it.
const Model::HostDescription& Description() {
  static auto& slot = *new Platform::FirstUse<const Model::HostDescription>();
  return slot.Get([] {
    return new Model::HostDescription(
        Model::ReadHostDescription(Platform::ResolvePath(Model::Paths::kHostDescription)));
  });
}

Trunctl::Xera::XeraInfo2& Info() {
  static Trunctl::Xera::XeraInfo2 info;
  return info;
}

std::string Hex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t index = 0; index < size; ++index) {
    text += kDigits[bytes[index] >> 4];
    text += kDigits[bytes[index] & 0xf];
  }
  return text;
}

// A fault domain has the same UUID on every host that names it.
std::string NameUuid(const std::string& name) {
  const std::optional<XeraUuid> uuid = Trunctl::Xera::FaultDomainUuid(name);
  if (!uuid) {
    throw XeraCtlException("Cannot name fault domain " + name);
  }
  return uuid->ToString();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ParseInt(std::string_view text, int32_t& value) {
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && rest == end;
}

std::mutex gSecretMutex;

}  // namespace

bool XeraUtil::InitLibLogger(std::function<void(int level, std::string_view line)> log, int maxLength) {
  if (!log || maxLength <= 0) {
    return false;
  }
  Trunctl::LibLog::Install(std::move(log), static_cast<size_t>(maxLength));
  return true;
}

bool XeraUtil::IsXeraFeatureEnabled(XERAFeature feature) {
  Trunctl::PassNukCtlPoint("IsXeraFeatureEnabled");
  return Description().features.count(static_cast<uint32_t>(feature)) != 0;
}

bool XeraUtil::IsWitnessNode() {
  Trunctl::PassNukCtlPoint("IsWitnessNode");
  return Info().IsWitnessNode();
}

bool XeraUtil::IsInStretchedClusterModeQsn() {
  Trunctl::PassNukCtlPoint("IsInStretchedClusterModeQsn");
  return Description().stretched && Info().IsEnabled();
}

bool XeraUtil::IsAutoRestoreDecomStateDisabled() {
  Trunctl::PassNukCtlPoint("IsAutoRestoreDecomStateDisabled");
  return Description().autoRestoreDecomStateDisabled;
}

std::string XeraUtil::GetFaultDomainId() {
  Trunctl::PassNukCtlPoint("GetFaultDomainId");
  const std::string name = Info().GetFaultDomainName();
  return name.empty() ? Info().GetClusterState().nodeUuid : NameUuid(name);
}

uint32_t XeraUtil::GetMaxDiskVersionInCluster() {
  Trunctl::PassNukCtlPoint("GetMaxDiskVersionInCluster");
  uint32_t version = 0;
  for (const Trunctl::Xera::XeraDiskGroupEntry& group : Info().QueryDiskGroups(false)) {
    version = std::max<uint32_t>(version, group.formatVersion);
  }
  if (Info().IsEnabled()) {
    for (const Model::HostPeer& peer : Description().peers) {
      version = std::max(version, peer.diskVersion);
    }
  }
  return version;
}

std::vector<std::string> XeraUtil::GetXeraContainerIds() {
  Trunctl::PassNukCtlPoint("GetXeraContainerIds");
  std::vector<std::string> ids;
  if (!Info().IsEnabled()) {
    return ids;
  }
  for (const Trunctl::Xera::XeraDatastore& datastore : Info().GetDatastores()) {
    ids.push_back(Model::ContainerIdOf(datastore.uuid));
  }
  return ids;
}

// Kept sealed where the host keeps what lasts until it restarts, and made exclusively, so that every
// process of the host that asks gets the same text.
std::string XeraUtil::FetchXeraSharedSecret(bool create) {
  Trunctl::PassNukCtlPoint("FetchXeraSharedSecret");
  const Model::Sealer sealer(Platform::ResolvePath(Model::Paths::kSealingKey));
  const std::string path = Platform::ResolvePath(Model::Paths::kSharedSecret);
  const std::lock_guard lock(gSecretMutex);
  std::error_code missing;
  if (std::filesystem::exists(path, missing)) {
    return sealer.Unseal(kSharedSecretPurpose, ReadText(path));
  }
  if (!create) {
    return {};
  }
  uint8_t bytes[kSharedSecretBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw XeraCtlException("Cannot make the shared secret");
  }
  const std::string secret = Hex(bytes, sizeof bytes);
  const std::string sealed = sealer.Seal(kSharedSecretPurpose, secret);
  // Linked into place, so that processes that make it together all keep the one that came first.
  Model::DurableFile file(path);
  int error = file.Create();
  if (error == 0) {
    error = file.Write(sealed);
  }
  if (error == 0) {
    error = file.Link();
    if (error == EEXIST) {
      return sealer.Unseal(kSharedSecretPurpose, ReadText(path));  // Another process made it first.
    }
  }
  if (error != 0) {
    throw XeraCtlException("Cannot keep the shared secret in " + path);
  }
  return secret;
}

void XeraUtil::OnXeraHostEnterMaintenanceMode(uint32_t nodeCount) {
  Trunctl::PassNukCtlPoint("OnXeraHostEnterMaintenanceMode");
  if (nodeCount <= 1) {
    DisablePerfPlugin();
  }
}

void XeraUtil::DisablePerfPlugin() {
  Trunctl::PassNukCtlPoint("DisablePerfPlugin");
  const std::string path = Platform::ResolvePath(Model::Paths::kCollectorStopped);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream(path).put('\n');
  Trunctl::LibLog::Write(Trunctl::LibLog::kInfo, "Statistics collector stopped");
}

void XeraUtil::StopXeraMgmtDaemon() {
  Trunctl::PassNukCtlPoint("StopXeraMgmtDaemon");
  const std::string text = ReadText(Platform::ResolvePath(Model::Paths::kDaemonPid));
  int32_t pid = 0;
  const size_t end = text.find_last_not_of(" \n");
  if (end == std::string::npos || !ParseInt(std::string_view(text).substr(0, end + 1), pid) ||
      pid != getpid()) {
    return;
  }
  Trunctl::LibLog::Write(Trunctl::LibLog::kInfo, "Stopping the management daemon");
  kill(getpid(), SIGTERM);
}

bool XeraUtil::ParseAuditReport(std::string_view report, int32_t& numOfNewNode,
                                int32_t& capacityNeededByNewNodeInGB,
                                int32_t& capacityNeededByExistingNodeInGB, std::string& detail) {
  int32_t numbers[3] = {};
  for (int32_t& number : numbers) {
    const size_t comma = report.find(',');
    if (comma == std::string_view::npos || !ParseInt(report.substr(0, comma), number)) {
      return false;
    }
    report.remove_prefix(comma + 1);
  }
  numOfNewNode = numbers[0];
  capacityNeededByNewNodeInGB = numbers[1];
  capacityNeededByExistingNodeInGB = numbers[2];
  detail = report;
  return true;
}

}  // namespace NukCtl::Xera
