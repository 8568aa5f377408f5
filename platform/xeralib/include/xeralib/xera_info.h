#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"
#include "xeralib/cluster.h"
#include "xeralib/disks.h"
#include "xeralib/encryption.h"
#include "xeralib/exceptions.h"
#include "xeralib/hook.h"
#include "xeralib/network.h"

namespace Trunctl::Xera {

// The host's storage configuration and the operations that change it. All objects of this class are views of
// the one host. Every operation is thread-safe and may throw Lib::Xera::XeraCtlException; one that is refused
// changes nothing. Queries answer while a long operation runs.
class XERA_EXPORT XeraInfo {
 public:
  virtual ~XeraInfo() = default;

  // Gets (task, total, index, percent done) during a long disk operation.
  static Hook<const std::string&, int32_t, int32_t, int32_t> diskOpProgFun;
  // Called when a Refresh finds that something else than this process has changed the host.
  // Both run on any thread, with no lock of the library held.
  static Hook<> syncConfigurationCallback;

  void Refresh();

  // Disks and disk groups. Only `includeLost` lists disks whose device is gone; no names means all disks.
  std::vector<XeraDiskEntry> QueryDisks(const std::vector<std::string>& names, bool includeLost) const;
  // `onlyWithCache` leaves out the groups whose cache device is lost.
  std::vector<XeraDiskGroupEntry> QueryDiskGroups(bool onlyWithCache) const;
  // Formats a new group, or further capacity disks for the group that `cacheDisk` heads.
  void InitializeDiskGroup(const std::string& cacheDisk, const std::vector<std::string>& capacityDisks,
                           const DiskOpProgress& progress);
  // Bringing an unmounted group back: restamp its disks, then complete, which mounts it unless told not to.
  void RestampDisks(const std::string& cacheDisk, const std::vector<std::string>& capacityDisks);
  void CompleteRestamp(const std::string& cacheDisk, const DiskOpProgress& progress, bool leaveUnmounted);
  // Both steps for a group whose cache device was lost and is back.
  void RestampLostDiskGroup(const std::string& cacheDiskUuid, const DiskOpProgress& progress);

  // In a cluster, any evacuation mode but kNoAction makes these write the disk's decommission entry and wait
  // until the placement daemon has moved the data. They throw if that fails or is aborted.
  void RemoveDisk(const std::string& capacityDisk, std::string_view evacuationMode,
                  const DiskOpProgress& progress);
  void RemoveDiskGroup(const std::string& cacheDisk, std::string_view evacuationMode,
                       const DiskOpProgress& progress);
  // A capacity disk, or for a cache disk its whole group.
  void RemoveByUuid(const std::string& xeraUuid, std::string_view evacuationMode);
  void EvacuateAndUnmountDiskGroup(const std::string& cacheDisk, std::string_view evacuationMode,
                                   const DiskOpProgress& progress);
  // With `keepUnmounted`, as after an evacuation, only a restamp mounts the group again.
  void UnmountDiskGroup(const std::string& cacheDisk, bool keepUnmounted);
  // Ends the waits for the placement daemon that are under way, for a process that is about to exit.
  static void AbandonEvacuations();

  bool NeedsAutoMount() const;
  // Whether it mounted anything.
  bool AutoMountDiskGroups();
  bool IsAutoClaimEnabled() const;
  void SetAutoClaim(bool enabled);

  // Membership.
  bool IsEnabled() const;
  XeraClusterState GetClusterState() const;
  // Activates the directory and publishes this node's entries. `persist` keeps the host a member when the
  // directory restarts; `asWitness` makes it a witness whatever the host is built as. This and LeaveCluster
  // return once this process's directory client, if open, has seen the change.
  void JoinCluster(const std::string& clusterUuid, bool persist, bool asWitness);
  // `forget` also drops the fault domain and the datastores.
  void LeaveCluster(bool forget);
  bool IsWitnessNode() const;
  std::set<std::string> GetWitnessNodeUuids() const;
  // Empty for a host that is a fault domain of its own.
  std::string GetFaultDomainName() const;
  void SetFaultDomain(const std::string& name);
  void ClearFaultDomain();
  PersistedDecomState GetPersistedDecomState() const;
  void SetPersistedDecomState(const PersistedDecomState& state);

  // Datastores. While the host is a member, each is a link by name under /kdfs/volumes to its container.
  std::vector<XeraDatastore> GetDatastores() const;
  void AddDatastore(const XeraDatastore& datastore);
  void RenameDatastore(const std::string& uuid, const std::string& name);
  // Without `force`, a datastore that still holds directories is refused.
  void RemoveDatastore(const std::string& uuid, bool force);

  // Settings.
  bool IsDedupEnabled() const;
  void SetDataEfficiencyMode(DataEfficiencyMode mode);
  int32_t GetResyncIopsLimit() const;
  // 0 is no limit.
  void SetResyncIopsLimit(int32_t limit);
  // The rate that resynchronisation may use now.
  int32_t GetResyncBandwidth() const;
  uint32_t GetObjectRepairTimer() const;
  void SetObjectRepairTimer(uint32_t minutes);
  bool IsSiteReadLocalityEnabled() const;
  void SetSiteReadLocality(bool enabled);
  bool IsCustomizedSwapObjectEnabled() const;
  void SetCustomizedSwapObject(bool enabled);
  bool IsLargeScaleClusterSupported() const;
  void SetLargeScaleClusterSupport(bool enabled);
  bool IsUnmapEnabled() const;
  void SetUnmap(bool enabled);
  std::string GetArchivalTarget() const;
  void SetArchivalTarget(const std::string& datastoreUrl);
  void ClearArchivalTarget();
  int32_t GetUsageThreshold() const;
  void SetUsageThreshold(int32_t percent);
  // Puts both data-protection settings back to their defaults.
  void CleanUpDataProtection();

  // Interfaces. Storing refuses a name that the host does not have, and gives an empty UUID a value.
  std::vector<XeraNukNicConfig> GetNuknics() const;
  // Turns on the interface's xera traffic and keeps what only the second form has.
  void StoreNuknic(const XeraNukNicConfig& nic);
  // Takes one kind of traffic off the interface, which goes when it carries none, or at once with
  // `allTraffic`. An interface that is not stored is no error.
  void RemoveNuknic(const std::string& name, bool allTraffic, std::string_view trafficType);
  // Publishes the interface's current address. Throws for one that is not stored or that the host has lost.
  void RefreshNuknic(const std::string& name);

  // Encryption. A setting that was never given has no value, or is empty.
  bool IsEncryptionEnabled() const;
  std::optional<bool> GetEncryptionEnabled() const;
  std::optional<bool> GetEncryptionChanging() const;
  void SetEncryptionState(bool enabled, bool changing);
  // Forgets the keys, and unless `changing` also the servers, certificates and credentials.
  void CleanUpEncryption(bool changing);
  std::optional<bool> GetEraseDisksBeforeUse() const;
  void SetEraseDisksBeforeUse(bool erase);
  std::optional<int32_t> GetDekGeneration() const;
  void SetDekGeneration(int32_t generation);
  std::string GetKekId() const;
  void SetKekId(const std::string& id);
  std::string GetHostKeyId() const;
  void SetHostKeyId(const std::string& id);
  std::string GetKmsClusterId() const;
  void SetKmsClusterId(const std::string& id);
  // `keepPrevious` keeps the replaced value until CommitKeyChange, so that the old key can still be fetched.
  std::vector<KmsInfo> GetKmsServers() const;
  void SetKmsServers(const std::vector<KmsInfo>& servers, bool keepPrevious);
  KmsClientCredentials GetClientCredentials() const;
  KmsClientCredentials GetPreviousClientCredentials() const;
  void SetClientCredentials(const std::string& key, const std::string& certificate, bool keepPrevious);
  std::vector<std::string> GetKmsCertificates() const;
  std::vector<std::string> GetPreviousKmsCertificates() const;
  void SetKmsCertificates(const std::vector<std::string>& certificates, bool keepPrevious);

  // Keys.
  bool IsCoreDumpEncryptionDisabled() const;
  // The host makes its own key, so that it needs no KMS cluster.
  bool UsesLocalKeyProvider() const;
  // Fetches the host key's bytes. Throws when no server answers.
  std::vector<uint8_t> GetHostKey() const;
  // Whether the key-encryption key is loaded now; `changed` says that this call loaded it.
  bool LoadKeys(const std::string& kmsClusterId, const std::string& kekId, const KeyLoadInput& input,
                bool& changed);
  // A change of the key-encryption key takes these steps. The check lists the cache disks of the groups that
  // are under another key than the current one, after loading that if `loadKey`, and returns whether there
  // is anything for CommitKeyChange to do.
  bool CheckEncryptionState(std::vector<std::string>& staleDisks, bool loadKey);
  std::string MakeKeyText(const std::string& kmsClusterId, const std::string& kekId) const;
  // Moves the groups under the named key to the current one.
  void RekeyDisks(const std::string& oldKeyText);
  // Moves any that remain, and forgets the previous servers, certificates and credentials.
  void CommitKeyChange();

 protected:
  XeraInfo() = default;
};

// Every XeraInfo is one of these.
class XERA_EXPORT XeraInfo2 final : public XeraInfo {
 public:
  std::vector<XeraNukNicConfig2> GetNuknics2() const;
  void StoreNuknic2(const XeraNukNicConfig2& nic);
};

}  // namespace Trunctl::Xera
