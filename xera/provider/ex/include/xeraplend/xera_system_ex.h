#pragma once

// The native side of the host's extended storage system ("xeraSystemEx"). Six methods answer here: the
// syncing objects, the ZOB objects of this node and their I/O statistics, and the storage-policy profiles
// of objects from the object policy cache. The other methods are served by the provider module's Python
// entry points and throw Quelo::Fault::NotImplemented here.
//
// The methods are called concurrently and share nothing but the cache, whose lock they take shared except
// around its lazy fill. Results are new objects of the caller's.

#include <cstdint>
#include <string>

#include "lindrel/lockable.h"
#include "lindrel/ref.h"
#include "quelo/managed_object.h"
#include "xera/host_types.h"
#include "xera/storage_host_types.h"
#include "xeraplend/object_policy_cache.h"

namespace Plendsvc {

class XeraSystemExImpl final : public Kiv::Host::XeraSystemEx,
                               public Quelo::ManagedObjectImpl,
                               public Lindrel::System::RWLockableNotifiedObjectImpl {
 public:
  // Answers from the process's object policy cache unless given another.
  explicit XeraSystemExImpl(const std::string& moId,
                            Lindrel::Ref<XeraObjProfCache> cache = XeraObjProfCache::Process());

  void UnmountDiskMappingEx(Quelo::DataArray<Kiv::Xera::Host::DiskMapping>* mappings,
                            Kiv::Host::MaintenanceSpec* maintenanceSpec,
                            const Lindrel::Optional<int32_t>& timeout,
                            Lindrel::Ref<Quelo::MoRef>& result) override;
  void QueryXeraAwsCredentials(Lindrel::Ref<Kiv::Xera::Host::XeraAwsCredentials>& result) override;
  void QuerySyncingXeraObjects(Quelo::Array<std::string>* uuids, const Lindrel::Optional<int32_t>& start,
                               const Lindrel::Optional<int32_t>& limit,
                               const Lindrel::Optional<bool>& includeSummary,
                               Lindrel::Ref<Kiv::Xera::Host::XeraSyncingObjectQueryResult>& result) override;
  void RefreshXeraSystem() override;
  void UpdateVmMetadata(
      Quelo::DataArray<Kiv::Vm::MetadataManager::VmMetadataInput>* vmMetadataInput, int32_t updateTimeoutMsec,
      Lindrel::Ref<Quelo::DataArray<Kiv::Vm::MetadataManager::VmMetadataResult>>& result) override;
  void QueryHostLmqStats(Quelo::Array<std::string>* hostUuids, Quelo::Array<std::string>* vms,
                         Lindrel::Ref<Kiv::Xera::Host::LmqStats>& result) override;
  void VmMonitorUnwatchObjects(Quelo::Array<std::string>* objUuids) override;
  void XeraExitMaintenanceMode(const Lindrel::Optional<int32_t>& timeout,
                               Lindrel::Ref<Quelo::MoRef>& result) override;
  void GetLocalAffinityVmList(const Lindrel::Optional<bool>& includePoweredOffVms,
                              Lindrel::Ref<Quelo::Array<std::string>>& result) override;
  // Copies of the cached profiles, in the order of the UUIDs; an object the cache does not hold gets an
  // empty profile id and generation -1. No result for an absent or empty list.
  void GetAssociatedRotkProfile(
      Quelo::Array<std::string>* xeraObjectUuids,
      Lindrel::Ref<Quelo::DataArray<Kiv::Xera::Host::XeraObjectProfileInfo>>& result) override;
  void QueryWhatIfEvacuationResult(const std::string& evacEntityUuid,
                                   Lindrel::Ref<Kiv::Xera::Host::XeraWhatIfEvacResult>& result) override;
  void ClearVmMetadata(
      int32_t clearTimeoutMsec,
      Lindrel::Ref<Quelo::DataArray<Kiv::Vm::MetadataManager::VmMetadataResult>>& result) override;
  void GetXeraNics(const Lindrel::Optional<std::string>& trafficType,
                   Lindrel::Ref<Quelo::DataArray<Quelo::KeyAnyValue>>& result) override;
  void GetRuntimeStats(Quelo::Array<std::string>* stats,
                       Lindrel::Ref<Kiv::Xera::Host::RuntimeStats>& result) override;
  // A page of the profile's objects, grouped by generation, in ascending sequence number from `start`
  // (default 0), at most `limit` (default 1024); `offset` is where the next page starts, or -1 after the
  // last. A profile the cache does not hold gives one element without objects.
  void GetAssociatedObjects(const std::string& rotkProfileId,
                            const Lindrel::Optional<int32_t>& rotkGenerationNumber,
                            const Lindrel::Optional<int32_t>& start, const Lindrel::Optional<int32_t>& limit,
                            Lindrel::Ref<Kiv::Xera::Host::XeraAssociatedObjectsResult>& result) override;
  void VmMonitorWatchObjects(Quelo::Array<std::string>* objUuids) override;
  void QueryVmsAccessibility(
      Quelo::Array<std::string>* vmIds,
      Lindrel::Ref<Quelo::DataArray<Kiv::Host::DatastoreSystem::VmFileAccessibilityResult>>& result) override;
  // The UUID texts of the objects that this node knows, as the storage-control library lists them.
  void GetZobObjects(Lindrel::Ref<Quelo::Array<std::string>>& result) override;
  void XeraEnterMaintenanceMode(Kiv::Host::MaintenanceSpec* maintenanceSpec,
                                const Lindrel::Optional<int32_t>& timeout,
                                Lindrel::Ref<Quelo::MoRef>& result) override;
  void GetTopLevelDirectories(const Lindrel::Optional<std::string>& cid,
                              Lindrel::Ref<Quelo::DataArray<Kiv::KeyValue>>& result) override;
  void GetXeraRuntimeInfo(Lindrel::Ref<Kiv::Xera::Host::XeraRuntimeInfo>& result) override;
  // The 26 counters of this host's ZOB client role, by name in byte order.
  void GetZobClientRoleStats(Lindrel::Ref<Quelo::DataArray<Kiv::KeyValue>>& result) override;
  void GetAboutInfoEx(Lindrel::Ref<Kiv::Xera::Host::AboutInfoEx>& result) override;
  void QueryVmMetadata(
      Quelo::Array<std::string>* vmIds, const Lindrel::Optional<std::string>& dsUrl,
      Lindrel::Ref<Quelo::DataArray<Kiv::Vm::MetadataManager::VmMetadataResult>>& result) override;
  void RefreshXeraNuknics(const Lindrel::Optional<std::string>& nuknic) override;
  // The 26 counters of one object, as GetZobClientRoleStats gives them.
  void GetZobObjectStats(const std::string& zobObj,
                         Lindrel::Ref<Quelo::DataArray<Kiv::KeyValue>>& result) override;
  void QueryObjectsAccessibility(
      Quelo::Array<std::string>* objectUUIDs,
      Lindrel::Ref<Quelo::DataArray<Kiv::Host::DatastoreSystem::VmFileAccessibilityResult>>& result) override;

 private:
  const Lindrel::Ref<XeraObjProfCache> cache_;
};

}  // namespace Plendsvc
