// The information object's operations beyond the disks, over the process's host model.

#include <exception>
#include <filesystem>
#include <string>

#include "base/root.h"
#include "directory_entries.h"
#include "directory_membership.h"
#include "fault_injection.h"
#include "lib_log.h"
#include "model/host_paths.h"
#include "models.h"
#include "xeralib/xera_info.h"

namespace Trunctl::Xera {
namespace {

using Switch = Model::HostModel::Switch;
using KeyId = Model::HostModel::KeyId;

// Every operation that changes the host passes its fault point and leaves a line: that it was done, or
// why it was refused.
template <typename Change>
void Logged(std::string_view operation, Change change) {
  PassXeraPoint(operation);
  try {
    change();
  } catch (const std::exception& error) {
    LibLog::Write(LibLog::kError, std::string(operation) + " failed: " + error.what());
    throw;
  }
  LibLog::Write(LibLog::kInfo, std::string(operation) + " done");
}

}  // namespace

void XeraInfo::Refresh() {
  PassXeraPoint("Refresh");
  if (Host().Refresh()) {
    syncConfigurationCallback();
  }
  // What an earlier publication could not write is tried again.
  PublishHostEntries();
}

bool XeraInfo::IsEnabled() const {
  PassXeraPoint("IsEnabled");
  return Host().IsEnabled();
}

XeraClusterState XeraInfo::GetClusterState() const {
  PassXeraPoint("GetClusterState");
  return Host().GetClusterState();
}

void XeraInfo::JoinCluster(const std::string& clusterUuid, bool persist, bool asWitness) {
  Logged("JoinCluster", [&]() { Host().JoinCluster(clusterUuid, persist, asWitness); });
  ActivateDirectory();
  PublishHostEntries();
  // A join starts the statistics collector again.
  std::error_code ignored;
  std::filesystem::remove(Platform::ResolvePath(Model::Paths::kCollectorStopped), ignored);
}

void XeraInfo::LeaveCluster(bool forget) {
  Logged("LeaveCluster", [&]() { Host().LeaveCluster(forget); });
  // The node's entries go while the directory can still be written.
  PublishHostEntries();
  DeactivateDirectory();
}

bool XeraInfo::IsWitnessNode() const {
  PassXeraPoint("IsWitnessNode");
  return Host().IsWitnessNode();
}

std::set<std::string> XeraInfo::GetWitnessNodeUuids() const {
  PassXeraPoint("GetWitnessNodeUuids");
  return Host().GetWitnessNodeUuids();
}

std::string XeraInfo::GetFaultDomainName() const {
  PassXeraPoint("GetFaultDomainName");
  return Host().GetFaultDomainName();
}

void XeraInfo::SetFaultDomain(const std::string& name) {
  Logged("SetFaultDomain", [&]() { Host().SetFaultDomain(name); });
  PublishHostEntries();
}

void XeraInfo::ClearFaultDomain() {
  Logged("ClearFaultDomain", [&]() { Host().ClearFaultDomain(); });
  PublishHostEntries();
}

PersistedDecomState XeraInfo::GetPersistedDecomState() const {
  PassXeraPoint("GetPersistedDecomState");
  return Host().GetPersistedDecomState();
}

void XeraInfo::SetPersistedDecomState(const PersistedDecomState& state) {
  Logged("SetPersistedDecomState", [&]() { Host().SetPersistedDecomState(state); });
}

std::vector<XeraDatastore> XeraInfo::GetDatastores() const {
  PassXeraPoint("GetDatastores");
  return Host().GetDatastores();
}

void XeraInfo::AddDatastore(const XeraDatastore& datastore) {
  Logged("AddDatastore", [&]() { Host().AddDatastore(datastore); });
}

void XeraInfo::RenameDatastore(const std::string& uuid, const std::string& name) {
  Logged("RenameDatastore", [&]() { Host().RenameDatastore(uuid, name); });
}

void XeraInfo::RemoveDatastore(const std::string& uuid, bool force) {
  Logged("RemoveDatastore", [&]() { Host().RemoveDatastore(uuid, force); });
}

bool XeraInfo::IsDedupEnabled() const {
  PassXeraPoint("IsDedupEnabled");
  return Host().GetDataEfficiencyMode() == DataEfficiencyMode::kDeduplication;
}

void XeraInfo::SetDataEfficiencyMode(DataEfficiencyMode mode) {
  Logged("SetDataEfficiencyMode", [&]() { Host().SetDataEfficiencyMode(mode); });
}

int32_t XeraInfo::GetResyncIopsLimit() const {
  PassXeraPoint("GetResyncIopsLimit");
  return Host().GetResyncIopsLimit();
}

void XeraInfo::SetResyncIopsLimit(int32_t limit) {
  Logged("SetResyncIopsLimit", [&]() { Host().SetResyncIopsLimit(limit); });
}

int32_t XeraInfo::GetResyncBandwidth() const {
  PassXeraPoint("GetResyncBandwidth");
  return Host().GetResyncBandwidth();
}

uint32_t XeraInfo::GetObjectRepairTimer() const {
  PassXeraPoint("GetObjectRepairTimer");
  return Host().GetObjectRepairTimer();
}

void XeraInfo::SetObjectRepairTimer(uint32_t minutes) {
  Logged("SetObjectRepairTimer", [&]() { Host().SetObjectRepairTimer(minutes); });
}

bool XeraInfo::IsSiteReadLocalityEnabled() const {
  PassXeraPoint("IsSiteReadLocalityEnabled");
  return Host().GetSwitch(Switch::kSiteReadLocality);
}

void XeraInfo::SetSiteReadLocality(bool enabled) {
  Logged("SetSiteReadLocality", [&]() { Host().SetSwitch(Switch::kSiteReadLocality, enabled); });
}

bool XeraInfo::IsCustomizedSwapObjectEnabled() const {
  PassXeraPoint("IsCustomizedSwapObjectEnabled");
  return Host().GetSwitch(Switch::kCustomizedSwapObject);
}

void XeraInfo::SetCustomizedSwapObject(bool enabled) {
  Logged("SetCustomizedSwapObject", [&]() { Host().SetSwitch(Switch::kCustomizedSwapObject, enabled); });
}

bool XeraInfo::IsLargeScaleClusterSupported() const {
  PassXeraPoint("IsLargeScaleClusterSupported");
  return Host().GetSwitch(Switch::kLargeScaleCluster);
}

void XeraInfo::SetLargeScaleClusterSupport(bool enabled) {
  Logged("SetLargeScaleClusterSupport", [&]() { Host().SetSwitch(Switch::kLargeScaleCluster, enabled); });
}

bool XeraInfo::IsUnmapEnabled() const {
  PassXeraPoint("IsUnmapEnabled");
  return Host().GetSwitch(Switch::kUnmap);
}

void XeraInfo::SetUnmap(bool enabled) {
  Logged("SetUnmap", [&]() { Host().SetSwitch(Switch::kUnmap, enabled); });
}

std::string XeraInfo::GetArchivalTarget() const {
  PassXeraPoint("GetArchivalTarget");
  return Host().GetArchivalTarget();
}

void XeraInfo::SetArchivalTarget(const std::string& datastoreUrl) {
  Logged("SetArchivalTarget", [&]() { Host().SetArchivalTarget(datastoreUrl); });
}

void XeraInfo::ClearArchivalTarget() {
  Logged("ClearArchivalTarget", [&]() { Host().ClearArchivalTarget(); });
}

int32_t XeraInfo::GetUsageThreshold() const {
  PassXeraPoint("GetUsageThreshold");
  return Host().GetUsageThreshold();
}

void XeraInfo::SetUsageThreshold(int32_t percent) {
  Logged("SetUsageThreshold", [&]() { Host().SetUsageThreshold(percent); });
}

void XeraInfo::CleanUpDataProtection() {
  Logged("CleanUpDataProtection", [&]() { Host().CleanUpDataProtection(); });
}

std::vector<XeraNukNicConfig> XeraInfo::GetNuknics() const {
  PassXeraPoint("GetNuknics");
  const auto nics = Host().GetNuknics();
  return {nics.begin(), nics.end()};
}

void XeraInfo::StoreNuknic(const XeraNukNicConfig& nic) {
  Logged("StoreNuknic", [&]() { Host().StoreNuknic(nic); });
}

void XeraInfo::RemoveNuknic(const std::string& name, bool allTraffic, std::string_view trafficType) {
  Logged("RemoveNuknic", [&]() { Host().RemoveNuknic(name, allTraffic, trafficType); });
}

void XeraInfo::RefreshNuknic(const std::string& name) {
  Logged("RefreshNuknic", [&]() { Host().RefreshNuknic(name); });
}

std::vector<XeraNukNicConfig2> XeraInfo2::GetNuknics2() const {
  PassXeraPoint("GetNuknics2");
  return Host().GetNuknics();
}

void XeraInfo2::StoreNuknic2(const XeraNukNicConfig2& nic) {
  Logged("StoreNuknic2", [&]() { Host().StoreNuknic2(nic); });
}

bool XeraInfo::IsEncryptionEnabled() const {
  PassXeraPoint("IsEncryptionEnabled");
  return Host().GetEncryptionEnabled().value_or(false);
}

std::optional<bool> XeraInfo::GetEncryptionEnabled() const {
  PassXeraPoint("GetEncryptionEnabled");
  return Host().GetEncryptionEnabled();
}

std::optional<bool> XeraInfo::GetEncryptionChanging() const {
  PassXeraPoint("GetEncryptionChanging");
  return Host().GetEncryptionChanging();
}

void XeraInfo::SetEncryptionState(bool enabled, bool changing) {
  Logged("SetEncryptionState", [&]() { Host().SetEncryptionState(enabled, changing); });
}

void XeraInfo::CleanUpEncryption(bool changing) {
  Logged("CleanUpEncryption", [&]() { Host().CleanUpEncryption(changing); });
}

std::optional<bool> XeraInfo::GetEraseDisksBeforeUse() const {
  PassXeraPoint("GetEraseDisksBeforeUse");
  return Host().GetEraseDisksBeforeUse();
}

void XeraInfo::SetEraseDisksBeforeUse(bool erase) {
  Logged("SetEraseDisksBeforeUse", [&]() { Host().SetEraseDisksBeforeUse(erase); });
}

std::optional<int32_t> XeraInfo::GetDekGeneration() const {
  PassXeraPoint("GetDekGeneration");
  return Host().GetDekGeneration();
}

void XeraInfo::SetDekGeneration(int32_t generation) {
  Logged("SetDekGeneration", [&]() { Host().SetDekGeneration(generation); });
}

std::string XeraInfo::GetKekId() const {
  PassXeraPoint("GetKekId");
  return Host().GetKeyId(KeyId::kKek);
}

void XeraInfo::SetKekId(const std::string& id) {
  Logged("SetKekId", [&]() { Host().SetKeyId(KeyId::kKek, id); });
}

std::string XeraInfo::GetHostKeyId() const {
  PassXeraPoint("GetHostKeyId");
  return Host().GetKeyId(KeyId::kHostKey);
}

void XeraInfo::SetHostKeyId(const std::string& id) {
  Logged("SetHostKeyId", [&]() { Host().SetKeyId(KeyId::kHostKey, id); });
}

std::string XeraInfo::GetKmsClusterId() const {
  PassXeraPoint("GetKmsClusterId");
  return Host().GetKeyId(KeyId::kKmsCluster);
}

void XeraInfo::SetKmsClusterId(const std::string& id) {
  Logged("SetKmsClusterId", [&]() { Host().SetKeyId(KeyId::kKmsCluster, id); });
}

std::vector<KmsInfo> XeraInfo::GetKmsServers() const {
  PassXeraPoint("GetKmsServers");
  return Host().GetKmsServers();
}

void XeraInfo::SetKmsServers(const std::vector<KmsInfo>& servers, bool keepPrevious) {
  Logged("SetKmsServers", [&]() { Host().SetKmsServers(servers, keepPrevious); });
}

KmsClientCredentials XeraInfo::GetClientCredentials() const {
  PassXeraPoint("GetClientCredentials");
  return Host().GetClientCredentials(false);
}

KmsClientCredentials XeraInfo::GetPreviousClientCredentials() const {
  PassXeraPoint("GetPreviousClientCredentials");
  return Host().GetClientCredentials(true);
}

void XeraInfo::SetClientCredentials(const std::string& key, const std::string& certificate,
                                    bool keepPrevious) {
  Logged("SetClientCredentials", [&]() { Host().SetClientCredentials(key, certificate, keepPrevious); });
}

std::vector<std::string> XeraInfo::GetKmsCertificates() const {
  PassXeraPoint("GetKmsCertificates");
  return Host().GetKmsCertificates(false);
}

std::vector<std::string> XeraInfo::GetPreviousKmsCertificates() const {
  PassXeraPoint("GetPreviousKmsCertificates");
  return Host().GetKmsCertificates(true);
}

void XeraInfo::SetKmsCertificates(const std::vector<std::string>& certificates, bool keepPrevious) {
  Logged("SetKmsCertificates", [&]() { Host().SetKmsCertificates(certificates, keepPrevious); });
}

bool XeraInfo::IsCoreDumpEncryptionDisabled() const {
  PassXeraPoint("IsCoreDumpEncryptionDisabled");
  return Host().Description().coreDumpEncryptionDisabled;
}

bool XeraInfo::UsesLocalKeyProvider() const {
  PassXeraPoint("UsesLocalKeyProvider");
  return Host().Description().localKeyProvider;
}

std::vector<uint8_t> XeraInfo::GetHostKey() const {
  PassXeraPoint("GetHostKey");
  return Host().GetHostKey();
}

bool XeraInfo::LoadKeys(const std::string& kmsClusterId, const std::string& kekId, const KeyLoadInput& input,
                        bool& changed) {
  PassXeraPoint("LoadKeys");
  return Host().LoadKeys(kmsClusterId, kekId, input, changed);
}

bool XeraInfo::CheckEncryptionState(std::vector<std::string>& staleDisks, bool loadKey) {
  PassXeraPoint("CheckEncryptionState");
  return Host().CheckEncryptionState(staleDisks, loadKey);
}

std::string XeraInfo::MakeKeyText(const std::string& kmsClusterId, const std::string& kekId) const {
  PassXeraPoint("MakeKeyText");
  return Model::HostModel::MakeKeyText(kmsClusterId, kekId);
}

void XeraInfo::RekeyDisks(const std::string& oldKeyText) {
  Logged("RekeyDisks", [&]() { Host().RekeyDisks(oldKeyText); });
}

void XeraInfo::CommitKeyChange() {
  Logged("CommitKeyChange", [&]() { Host().CommitKeyChange(); });
}

}  // namespace Trunctl::Xera
