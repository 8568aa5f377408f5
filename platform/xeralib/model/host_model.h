#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "container_id.h"
#include "host_description.h"
#include "sealer.h"
#include "xeralib/cluster.h"
#include "xeralib/encryption.h"
#include "xeralib/network.h"

// The host's storage configuration beyond its disks: membership, fault domain, datastores, settings,
// network interfaces and encryption. It starts from the host description and keeps what the library was
// told in a state file, written whole and renamed into place, so that a restart of the daemon finds it;
// secrets in that file are sealed (sealer.h). Loaded keys live in memory only.
//
// Thread-safe. An operation either does all it says or throws Lib::Xera::XeraCtlException and changes
// nothing; Lib::InvalidAddressException comes from the address classes before anything is changed.
namespace Trunctl::Xera::Model {

class HostModel {
 public:
  // The cache disks of the host's disk groups, which the encryption state check lists.
  using CacheDisks = std::function<std::vector<std::string>()>;

  struct Paths {
    std::string description;
    std::string state;
    std::string sealingKey;
    std::string volumes;  // Where datastores appear while the host is a member.
  };

  // Throws for a malformed description or state file; a state file is never overwritten before it has
  // been read.
  HostModel(Paths paths, CacheDisks cacheDisks);
  HostModel(const HostModel&) = delete;
  HostModel& operator=(const HostModel&) = delete;

  const HostDescription& Description() const { return description_; }

  // Reads the state file again; true when another writer had changed it since the last call, whose state
  // is then taken.
  bool Refresh();

  // Membership.
  bool IsEnabled() const;
  XeraClusterState GetClusterState() const;
  void JoinCluster(const std::string& clusterUuid, bool persist, bool asWitness);
  void LeaveCluster(bool forget);
  bool IsWitnessNode() const;
  std::set<std::string> GetWitnessNodeUuids() const;
  std::string GetFaultDomainName() const;
  void SetFaultDomain(const std::string& name);
  void ClearFaultDomain();
  PersistedDecomState GetPersistedDecomState() const;
  void SetPersistedDecomState(const PersistedDecomState& state);

  // Datastores.
  std::vector<XeraDatastore> GetDatastores() const;
  void AddDatastore(const XeraDatastore& datastore);
  void RenameDatastore(const std::string& uuid, const std::string& name);
  void RemoveDatastore(const std::string& uuid, bool force);

  // Settings.
  DataEfficiencyMode GetDataEfficiencyMode() const;
  void SetDataEfficiencyMode(DataEfficiencyMode mode);
  int32_t GetResyncIopsLimit() const;
  void SetResyncIopsLimit(int32_t limit);
  int32_t GetResyncBandwidth() const;
  uint32_t GetObjectRepairTimer() const;
  void SetObjectRepairTimer(uint32_t minutes);
  enum class Switch { kSiteReadLocality, kCustomizedSwapObject, kLargeScaleCluster, kUnmap };
  bool GetSwitch(Switch which) const;
  void SetSwitch(Switch which, bool enabled);
  std::string GetArchivalTarget() const;
  void SetArchivalTarget(const std::string& datastoreUrl);
  void ClearArchivalTarget();
  int32_t GetUsageThreshold() const;
  void SetUsageThreshold(int32_t percent);
  void CleanUpDataProtection();

  // Interfaces. The first form turns on xera traffic and keeps what only the second form has.
  std::vector<XeraNukNicConfig2> GetNuknics() const;
  void StoreNuknic(const XeraNukNicConfig& nic);
  void StoreNuknic2(const XeraNukNicConfig2& nic);
  void RemoveNuknic(const std::string& name, bool allTraffic, std::string_view trafficType);
  void RefreshNuknic(const std::string& name);

  // Encryption settings.
  std::optional<bool> GetEncryptionEnabled() const;
  std::optional<bool> GetEncryptionChanging() const;
  void SetEncryptionState(bool enabled, bool changing);
  void CleanUpEncryption(bool changing);
  std::optional<bool> GetEraseDisksBeforeUse() const;
  void SetEraseDisksBeforeUse(bool erase);
  std::optional<int32_t> GetDekGeneration() const;
  void SetDekGeneration(int32_t generation);
  enum class KeyId { kKek, kHostKey, kKmsCluster };
  std::string GetKeyId(KeyId which) const;
  void SetKeyId(KeyId which, const std::string& id);
  std::vector<KmsInfo> GetKmsServers() const;
  void SetKmsServers(const std::vector<KmsInfo>& servers, bool keepPrevious);
  KmsClientCredentials GetClientCredentials(bool previous) const;
  void SetClientCredentials(const std::string& key, const std::string& certificate, bool keepPrevious);
  std::vector<std::string> GetKmsCertificates(bool previous) const;
  void SetKmsCertificates(const std::vector<std::string>& certificates, bool keepPrevious);

  // Keys.
  std::vector<uint8_t> GetHostKey() const;
  bool LoadKeys(const std::string& kmsClusterId, const std::string& kekId, const KeyLoadInput& input,
                bool& changed);
  bool CheckEncryptionState(std::vector<std::string>& staleDisks, bool loadKey);
  static std::string MakeKeyText(const std::string& kmsClusterId, const std::string& kekId);
  void RekeyDisks(const std::string& oldKeyText);
  void CommitKeyChange();

  // One stored interface; the address family travels with each group.
  struct Nic {
    std::string name;
    XeraIpAddress agent;
    XeraIpAddress agentV6;
    XeraIpAddress master;
    XeraIpAddress masterV6;
    int32_t agentPort = 0;
    int32_t masterPort = 0;
    int32_t hostUnicastPort = kDefaultHostUnicastPort;
    int32_t multicastTtl = kDefaultMulticastTtl;
    std::string uuid;
    bool xera = false;
    bool witness = false;
    std::string publishedAddress;
  };
  struct Settings {
    DataEfficiencyMode dataEfficiency = DataEfficiencyMode::kOff;
    int32_t resyncIopsLimit = 0;
    uint32_t objectRepairMinutes = 60;
    bool siteReadLocality = true;
    bool customizedSwapObject = false;
    bool largeScaleCluster = false;
    bool unmap = false;
    std::string archivalTarget;
    int32_t usageThreshold = 70;
  };
  struct Encryption {
    std::optional<bool> enabled;
    std::optional<bool> changing;
    std::optional<bool> erase;
    std::optional<int32_t> dekGeneration;
    std::string kekId;
    std::string hostKeyId;
    std::string kmsClusterId;
    std::vector<KmsInfo> servers;
    KmsClientCredentials client;
    std::vector<std::string> certificates;
    // What a key change replaced, kept until it is committed.
    std::optional<std::vector<KmsInfo>> previousServers;
    std::optional<KmsClientCredentials> previousClient;
    std::optional<std::vector<std::string>> previousCertificates;
    std::string diskKeyText;  // The key that the disk groups are under; empty while they are not encrypted.
  };
  struct State {
    std::string nodeUuid;
    bool enabled = false;
    std::string clusterUuid;
    bool persist = false;
    bool asWitness = false;
    std::string faultDomain;
    PersistedDecomState decom;
    std::string defaultDatastoreName = "xeraDatastore";
    std::vector<XeraDatastore> datastores;  // Those besides the default one.
    Settings settings;
    std::vector<Nic> nics;
    Encryption encryption;
  };

 private:
  template <typename Result, typename Read>
  Result Query(Read read) const {
    const std::lock_guard lock(mutex_);
    return read(state_);
  }
  // Applies `change` to a copy, which becomes the state once it is saved. Other processes of the host wait
  // meanwhile, and what one of them wrote since this process last looked is taken first, so that no
  // writer's change is lost.
  template <typename Change>
  void Update(Change change) {
    const std::lock_guard lock(mutex_);
    const Platform::UniqueFd folder = LockStateFolder(paths_.state);
    TakeOtherWritersLocked();
    State next = state_;
    change(next);
    Commit(std::move(next));
  }

  // The state file's folder, locked against the writers of other processes until it is closed.
  static Platform::UniqueFd LockStateFolder(const std::string& statePath);

  // Takes the state file when another writer changed it.
  void TakeOtherWritersLocked();
  void Commit(State next);
  std::string Serialize(const State& state) const;
  State Parse(const std::string& text) const;
  void SyncVolumes(const State& state) const;
  std::vector<XeraDatastore> DatastoresOf(const State& state) const;
  bool Answers(const KmsInfo& server) const;
  std::vector<uint8_t> FetchKey(const std::vector<KmsInfo>& servers, const KmsClientCredentials& client,
                                const std::string& kmsClusterId, const std::string& keyId) const;
  bool LoadKeyLocked(const std::string& kmsClusterId, const std::string& kekId,
                     const std::vector<KmsInfo>& servers, const KmsClientCredentials& client, bool& changed);

  const Paths paths_;
  const HostDescription description_;
  const Sealer sealer_;
  const CacheDisks cacheDisks_;

  mutable std::mutex mutex_;
  State state_;
  std::string savedText_;     // What the state file held when this process last read or wrote it.
  bool otherWriter_ = false;  // Another writer's state was taken and `Refresh` has not said so yet.
  std::string loadedKek_;     // The key text of the key-encryption key in memory.
};

}  // namespace Trunctl::Xera::Model
