#include "host_model.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/uuid.h"
#include "durable_file.h"
#include "host_checks.h"
#include "xeralib/exceptions.h"

namespace Trunctl::Xera::Model {

using Lib::Xera::XeraCtlException;

std::string NormalUuid(const std::string& text, const char* what) {
  const auto uuid = XeraUuid::Parse(text);
  if (!uuid) {
    throw XeraCtlException(std::string("Invalid ") + what + " UUID " + text);
  }
  return uuid->ToString();
}

void CheckDatastoreName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || name.rfind(kContainerPrefix, 0) == 0) {
    throw XeraCtlException("Invalid datastore name " + name);
  }
}

void CheckPort(int32_t port, int32_t low) {
  if (port < low || port > kMaxPort) {
    throw XeraCtlException("Invalid port " + std::to_string(port));
  }
}

void CheckMulticastTtl(int32_t ttl) {
  constexpr int32_t kMaxTtl = 255;
  if (ttl < 0 || ttl > kMaxTtl) {
    throw XeraCtlException("Invalid multicast TTL " + std::to_string(ttl));
  }
}

namespace {

// Resynchronisation moves 256 KiB an operation; without a limit it may use this many MB/s.
constexpr int32_t kUnlimitedResyncBandwidth = 1000;
constexpr int32_t kResyncOperationsPerMegabyte = 4;

std::string ReadWhole(const std::string& path, bool& exists) {
  std::ifstream in(path, std::ios::binary);
  exists = static_cast<bool>(in);
  if (!exists) {
    std::error_code missing;
    if (std::filesystem::exists(path, missing) || missing) {
      throw XeraCtlException("Cannot read the host state " + path);
    }
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWhole(const std::string& path, const std::string& text) {
  DurableFile file(path);
  if (const int error = file.Create(); error != 0) {
    throw XeraCtlException("Cannot write the host state " + path + ": " + std::strerror(error));
  }
  if (const int error = file.Write(text); error != 0) {
    throw XeraCtlException("Cannot write the host state " + file.Temporary() + ": " + std::strerror(error));
  }
  if (const int error = file.Replace(); error != 0) {
    throw XeraCtlException("Cannot write the host state " + path + ": " + std::strerror(error));
  }
}

HostModel::Nic* FindNic(std::vector<HostModel::Nic>& nics, const std::string& name) {
  const auto nic =
      std::find_if(nics.begin(), nics.end(), [&](const HostModel::Nic& n) { return n.name == name; });
  return nic == nics.end() ? nullptr : &*nic;
}

}  // namespace

HostModel::HostModel(Paths paths, CacheDisks cacheDisks)
    : paths_(std::move(paths)),
      description_(ReadHostDescription(paths_.description)),
      sealer_(paths_.sealingKey),
      cacheDisks_(std::move(cacheDisks)) {
  bool exists = false;
  const std::string text = ReadWhole(paths_.state, exists);
  State state = exists ? Parse(text) : State{};
  const std::string keptUuid = state.nodeUuid;
  savedText_ = text;
  // The description names the node when it says; otherwise the node keeps the UUID it was first given.
  if (!description_.nodeUuid.empty()) {
    state.nodeUuid = description_.nodeUuid;
  } else if (state.nodeUuid.empty()) {
    state.nodeUuid = XeraUuid::Random().ToString();
  }
  if (state.nodeUuid != keptUuid) {
    Commit(std::move(state));
  } else {
    SyncVolumes(state);
    state_ = std::move(state);
  }
}

void HostModel::Commit(State next) {
  std::string text = Serialize(next);
  if (text != savedText_) {
    SyncVolumes(next);
    WriteWhole(paths_.state, text);
    savedText_ = std::move(text);
  }
  state_ = std::move(next);
}

bool HostModel::Refresh() {
  const std::lock_guard lock(mutex_);
  TakeOtherWritersLocked();
  return std::exchange(otherWriter_, false);
}

void HostModel::TakeOtherWritersLocked() {
  bool exists = false;
  std::string text = ReadWhole(paths_.state, exists);
  if (!exists || text == savedText_) {
    return;
  }
  State next = Parse(text);
  SyncVolumes(next);
  state_ = std::move(next);
  savedText_ = std::move(text);
  otherWriter_ = true;
}

Platform::UniqueFd HostModel::LockStateFolder(const std::string& statePath) {
  const std::filesystem::path folder = std::filesystem::path(statePath).parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const auto refuse = [&]() {
    return XeraCtlException("Cannot lock the host state " + folder.string() + ": " + std::strerror(errno));
  };
  Platform::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    throw refuse();
  }
  while (flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      throw refuse();
    }
  }
  return fd;
}

// Membership.

bool HostModel::IsEnabled() const {
  return Query<bool>([](const State& state) { return state.enabled; });
}

XeraClusterState HostModel::GetClusterState() const {
  return Query<XeraClusterState>([&](const State& state) {
    XeraClusterState cluster;
    cluster.nodeUuid = state.nodeUuid;
    if (!state.enabled) {
      return cluster;
    }
    cluster.enabled = true;
    cluster.clusterUuid = state.clusterUuid;
    cluster.members.push_back({state.nodeUuid, description_.hostName});
    for (const HostPeer& peer : description_.peers) {
      cluster.members.push_back({peer.nodeUuid, peer.hostName});
    }
    cluster.nodeState = description_.peers.empty() ? "MASTER" : "AGENT";
    cluster.health = "HEALTHY";
    return cluster;
  });
}

void HostModel::JoinCluster(const std::string& clusterUuid, bool persist, bool asWitness) {
  const std::string uuid = NormalUuid(clusterUuid, "cluster");
  Update([&](State& state) {
    if (state.enabled && state.clusterUuid != uuid) {
      throw XeraCtlException("The host is a member of cluster " + state.clusterUuid + " already");
    }
    state.enabled = true;
    state.clusterUuid = uuid;
    state.persist = persist;
    state.asWitness = asWitness;
  });
}

void HostModel::LeaveCluster(bool forget) {
  Update([&](State& state) {
    state.enabled = false;
    state.clusterUuid.clear();
    state.persist = false;
    state.asWitness = false;
    if (forget) {
      state.faultDomain.clear();
      state.datastores.clear();
      state.defaultDatastoreName = State{}.defaultDatastoreName;
    }
  });
}

bool HostModel::IsWitnessNode() const {
  return Query<bool>(
      [&](const State& state) { return description_.witness || (state.enabled && state.asWitness); });
}

std::set<std::string> HostModel::GetWitnessNodeUuids() const {
  return Query<std::set<std::string>>([&](const State& state) {
    std::set<std::string> witnesses;
    if (!state.enabled) {
      return witnesses;
    }
    if (description_.witness || state.asWitness) {
      witnesses.insert(state.nodeUuid);
    }
    for (const HostPeer& peer : description_.peers) {
      if (peer.witness) {
        witnesses.insert(peer.nodeUuid);
      }
    }
    return witnesses;
  });
}

std::string HostModel::GetFaultDomainName() const {
  return Query<std::string>([](const State& state) { return state.faultDomain; });
}

void HostModel::SetFaultDomain(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) {
    throw XeraCtlException("Invalid fault domain name " + name);
  }
  Update([&](State& state) { state.faultDomain = name; });
}

void HostModel::ClearFaultDomain() {
  Update([](State& state) { state.faultDomain.clear(); });
}

PersistedDecomState HostModel::GetPersistedDecomState() const {
  return Query<PersistedDecomState>([](const State& state) { return state.decom; });
}

void HostModel::SetPersistedDecomState(const PersistedDecomState& decom) {
  Update([&](State& state) { state.decom = decom; });
}

// Datastores.

std::vector<XeraDatastore> HostModel::DatastoresOf(const State& state) const {
  std::vector<XeraDatastore> datastores;
  if (state.enabled) {
    datastores.push_back({state.clusterUuid, state.defaultDatastoreName, true});
  }
  datastores.insert(datastores.end(), state.datastores.begin(), state.datastores.end());
  return datastores;
}

std::vector<XeraDatastore> HostModel::GetDatastores() const {
  return Query<std::vector<XeraDatastore>>([&](const State& state) { return DatastoresOf(state); });
}

void HostModel::AddDatastore(const XeraDatastore& datastore) {
  const std::string uuid = NormalUuid(datastore.uuid, "datastore");
  CheckDatastoreName(datastore.name);
  if (datastore.isDefault) {
    throw XeraCtlException("The default datastore comes with the cluster");
  }
  Update([&](State& state) {
    for (const XeraDatastore& existing : DatastoresOf(state)) {
      if (existing.uuid == uuid || existing.name == datastore.name) {
        throw XeraCtlException("Datastore " + existing.name + " (" + existing.uuid + ") exists already");
      }
    }
    state.datastores.push_back({uuid, datastore.name, false});
  });
}

void HostModel::RenameDatastore(const std::string& uuid, const std::string& name) {
  const std::string normal = NormalUuid(uuid, "datastore");
  CheckDatastoreName(name);
  Update([&](State& state) {
    for (const XeraDatastore& existing : DatastoresOf(state)) {
      if (existing.name == name && existing.uuid != normal) {
        throw XeraCtlException("Datastore " + name + " exists already");
      }
    }
    if (state.enabled && state.clusterUuid == normal) {
      state.defaultDatastoreName = name;
      return;
    }
    const auto datastore = std::find_if(state.datastores.begin(), state.datastores.end(),
                                        [&](const XeraDatastore& d) { return d.uuid == normal; });
    if (datastore == state.datastores.end()) {
      throw XeraCtlException("No datastore has the UUID " + normal);
    }
    datastore->name = name;
  });
}

void HostModel::RemoveDatastore(const std::string& uuid, bool force) {
  const std::string normal = NormalUuid(uuid, "datastore");
  const std::filesystem::path container = std::filesystem::path(paths_.volumes) / ContainerIdOf(normal);
  Update([&](State& state) {
    if (state.enabled && state.clusterUuid == normal) {
      throw XeraCtlException("The default datastore cannot be removed");
    }
    const auto datastore = std::find_if(state.datastores.begin(), state.datastores.end(),
                                        [&](const XeraDatastore& d) { return d.uuid == normal; });
    if (datastore == state.datastores.end()) {
      throw XeraCtlException("No datastore has the UUID " + normal);
    }
    std::error_code error;
    if (!force && std::filesystem::is_directory(container, error) &&
        !std::filesystem::is_empty(container, error)) {
      throw XeraCtlException("Datastore " + datastore->name + " still holds directories");
    }
    state.datastores.erase(datastore);
  });
  std::error_code ignored;
  std::filesystem::remove_all(container, ignored);
}

// Each datastore of a member host is a folder named by its container, and a link to it by its name.
void HostModel::SyncVolumes(const State& state) const {
  namespace fs = std::filesystem;
  const fs::path volumes(paths_.volumes);
  std::set<std::string> wanted;
  std::error_code error;
  for (const XeraDatastore& datastore : state.enabled ? DatastoresOf(state) : std::vector<XeraDatastore>{}) {
    const std::string container = ContainerIdOf(datastore.uuid);
    const fs::path link = volumes / datastore.name;
    fs::create_directories(volumes / container, error);
    if (error) {
      throw XeraCtlException("Cannot make the container of datastore " + datastore.name + ": " +
                             error.message());
    }
    if (fs::is_symlink(fs::symlink_status(link, error)) &&
        fs::read_symlink(link, error).string() != container) {
      fs::remove(link, error);
    }
    if (!fs::exists(fs::symlink_status(link, error))) {
      fs::create_directory_symlink(container, link, error);
    }
    if (error) {
      throw XeraCtlException("Cannot link datastore " + datastore.name + ": " + error.message());
    }
    wanted.insert(datastore.name);
  }
  // Links of datastores that went, or of a host that left, go too; their containers stay.
  for (const fs::directory_entry& entry : fs::directory_iterator(volumes, error)) {
    std::error_code ignored;
    if (entry.is_symlink(ignored) &&
        fs::read_symlink(entry.path(), ignored).string().rfind(kContainerPrefix, 0) == 0 &&
        wanted.count(entry.path().filename().string()) == 0) {
      fs::remove(entry.path(), ignored);
    }
  }
}

// Settings.

DataEfficiencyMode HostModel::GetDataEfficiencyMode() const {
  return Query<DataEfficiencyMode>([](const State& state) { return state.settings.dataEfficiency; });
}

void HostModel::SetDataEfficiencyMode(DataEfficiencyMode mode) {
  if (mode != DataEfficiencyMode::kOff && mode != DataEfficiencyMode::kDeduplication) {
    throw XeraCtlException("Unknown data efficiency mode " + std::to_string(static_cast<uint32_t>(mode)));
  }
  Update([&](State& state) { state.settings.dataEfficiency = mode; });
}

int32_t HostModel::GetResyncIopsLimit() const {
  return Query<int32_t>([](const State& state) { return state.settings.resyncIopsLimit; });
}

void HostModel::SetResyncIopsLimit(int32_t limit) {
  if (limit < 0) {
    throw XeraCtlException("Invalid resync IOPS limit " + std::to_string(limit));
  }
  Update([&](State& state) { state.settings.resyncIopsLimit = limit; });
}

int32_t HostModel::GetResyncBandwidth() const {
  const int32_t limit = GetResyncIopsLimit();
  return limit == 0 ? kUnlimitedResyncBandwidth
                    : std::clamp(limit / kResyncOperationsPerMegabyte, 1, kUnlimitedResyncBandwidth);
}

uint32_t HostModel::GetObjectRepairTimer() const {
  return Query<uint32_t>([](const State& state) { return state.settings.objectRepairMinutes; });
}

void HostModel::SetObjectRepairTimer(uint32_t minutes) {
  if (minutes == 0) {
    throw XeraCtlException("The object repair timer needs at least one minute");
  }
  Update([&](State& state) { state.settings.objectRepairMinutes = minutes; });
}

namespace {
bool& SwitchOf(HostModel::Settings& settings, HostModel::Switch which) {
  switch (which) {
    case HostModel::Switch::kSiteReadLocality:
      return settings.siteReadLocality;
    case HostModel::Switch::kCustomizedSwapObject:
      return settings.customizedSwapObject;
    case HostModel::Switch::kLargeScaleCluster:
      return settings.largeScaleCluster;
    case HostModel::Switch::kUnmap:
      break;
  }
  return settings.unmap;
}
}  // namespace

bool HostModel::GetSwitch(Switch which) const {
  return Query<bool>([&](const State& state) {
    Settings copy = state.settings;
    return SwitchOf(copy, which);
  });
}

void HostModel::SetSwitch(Switch which, bool enabled) {
  Update([&](State& state) { SwitchOf(state.settings, which) = enabled; });
}

std::string HostModel::GetArchivalTarget() const {
  return Query<std::string>([](const State& state) { return state.settings.archivalTarget; });
}

void HostModel::SetArchivalTarget(const std::string& datastoreUrl) {
  if (datastoreUrl.empty() || datastoreUrl.find('\0') != std::string::npos) {
    throw XeraCtlException("Invalid archival target " + datastoreUrl);
  }
  Update([&](State& state) { state.settings.archivalTarget = datastoreUrl; });
}

void HostModel::ClearArchivalTarget() {
  Update([](State& state) { state.settings.archivalTarget.clear(); });
}

int32_t HostModel::GetUsageThreshold() const {
  return Query<int32_t>([](const State& state) { return state.settings.usageThreshold; });
}

void HostModel::SetUsageThreshold(int32_t percent) {
  if (percent < 0 || percent > 100) {
    throw XeraCtlException("Invalid usage threshold " + std::to_string(percent));
  }
  Update([&](State& state) { state.settings.usageThreshold = percent; });
}

void HostModel::CleanUpDataProtection() {
  Update([](State& state) {
    state.settings.archivalTarget = Settings{}.archivalTarget;
    state.settings.usageThreshold = Settings{}.usageThreshold;
  });
}

// Interfaces.

std::vector<XeraNukNicConfig2> HostModel::GetNuknics() const {
  return Query<std::vector<XeraNukNicConfig2>>([](const State& state) {
    std::vector<XeraNukNicConfig2> nics;
    for (const Nic& nic : state.nics) {
      nics.emplace_back(nic.name, nic.agent, nic.agentV6, nic.master, nic.masterV6, nic.agentPort,
                        nic.masterPort, nic.hostUnicastPort, nic.multicastTtl, nic.xera, nic.witness,
                        nic.uuid);
    }
    return nics;
  });
}

namespace {

void CheckNic(const HostDescription& host, const XeraNukNicConfig& nic) {
  const bool present = std::any_of(host.nics.begin(), host.nics.end(), [&](const HostNic& candidate) {
    return candidate.name == nic.GetNuknicName();
  });
  if (!present) {
    throw XeraCtlException("The host has no network interface " + nic.GetNuknicName());
  }
  CheckPort(nic.GetAgentMulticastPort(), 0);
  CheckPort(nic.GetMasterMulticastPort(), 0);
  CheckPort(nic.GetHostUnicastPort(), 0);
  CheckMulticastTtl(nic.GetMulticastTTL());
}

// The first form's part of an interface.
void TakeFirstForm(HostModel::Nic& stored, const XeraNukNicConfig& nic) {
  stored.agent = nic.GetAgentMulticastGroup();
  stored.master = nic.GetMasterMulticastGroup();
  stored.agentPort = nic.GetAgentMulticastPort();
  stored.masterPort = nic.GetMasterMulticastPort();
  stored.hostUnicastPort = nic.GetHostUnicastPort();
  stored.multicastTtl = nic.GetMulticastTTL();
  if (!nic.GetIfaceUuid().empty()) {
    stored.uuid = nic.GetIfaceUuid();
  }
}

}  // namespace

void HostModel::StoreNuknic(const XeraNukNicConfig& nic) {
  CheckNic(description_, nic);
  Update([&](State& state) {
    Nic* stored = FindNic(state.nics, nic.GetNuknicName());
    if (stored == nullptr) {
      stored = &state.nics.emplace_back();
      stored->name = nic.GetNuknicName();
      stored->agentV6 = XeraIpAddress(Network::Ipv6Address());
      stored->masterV6 = XeraIpAddress(Network::Ipv6Address());
    }
    TakeFirstForm(*stored, nic);
    stored->xera = true;
    if (stored->uuid.empty()) {
      stored->uuid = XeraUuid::Random().ToString();
    }
  });
}

void HostModel::StoreNuknic2(const XeraNukNicConfig2& nic) {
  CheckNic(description_, nic);
  Update([&](State& state) {
    Nic* stored = FindNic(state.nics, nic.GetNuknicName());
    if (stored == nullptr) {
      stored = &state.nics.emplace_back();
      stored->name = nic.GetNuknicName();
    }
    TakeFirstForm(*stored, nic);
    stored->agentV6 = nic.GetAgentV6MulticastGroup();
    stored->masterV6 = nic.GetMasterV6MulticastGroup();
    stored->xera = nic.xeraTraffic;
    stored->witness = nic.witnessTraffic;
    if (stored->uuid.empty()) {
      stored->uuid = XeraUuid::Random().ToString();
    }
  });
}

void HostModel::RemoveNuknic(const std::string& name, bool allTraffic, std::string_view trafficType) {
  if (!allTraffic && trafficType != kXeraTraffic && trafficType != kWitnessTraffic) {
    throw XeraCtlException("Unknown traffic type " + std::string(trafficType));
  }
  Update([&](State& state) {
    Nic* stored = FindNic(state.nics, name);
    if (stored == nullptr) {
      return;
    }
    (trafficType == kXeraTraffic ? stored->xera : stored->witness) = false;
    if (allTraffic || (!stored->xera && !stored->witness)) {
      state.nics.erase(state.nics.begin() + (stored - state.nics.data()));
    }
  });
}

void HostModel::RefreshNuknic(const std::string& name) {
  Update([&](State& state) {
    Nic* stored = FindNic(state.nics, name);
    if (stored == nullptr) {
      throw XeraCtlException("Network interface " + name + " is not stored");
    }
    const auto nic = std::find_if(description_.nics.begin(), description_.nics.end(),
                                  [&](const HostNic& candidate) { return candidate.name == name; });
    if (nic == description_.nics.end()) {
      throw XeraCtlException("The host has lost network interface " + name);
    }
    stored->publishedAddress = nic->address;
  });
}

}  // namespace Trunctl::Xera::Model
