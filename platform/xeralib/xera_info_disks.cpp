// The disk operations of the information object, over the process's disk model. Each change is then
// published in the cluster directory.

#include "directory_entries.h"
#include "disk_decommission.h"
#include "fault_injection.h"
#include "models.h"
#include "xeralib/xera_info.h"

namespace Trunctl::Xera {
namespace {

// How a removal in this mode moves the data off its disk first: through the disk's decommission entry in
// a cluster, not at all otherwise.
Model::DiskModel::Evacuate EvacuationFor(std::string_view evacuationMode, const DiskOpProgress& progress) {
  if (!NeedsEvacuation(evacuationMode)) {
    return {};
  }
  return [evacuationMode, progress](const std::string& xeraUuid) {
    DecommissionDisk(xeraUuid, evacuationMode, progress);
  };
}

}  // namespace

Hook<const std::string&, int32_t, int32_t, int32_t> XeraInfo::diskOpProgFun;
Hook<> XeraInfo::syncConfigurationCallback;

std::vector<XeraDiskEntry> XeraInfo::QueryDisks(const std::vector<std::string>& names,
                                                bool includeLost) const {
  PassXeraPoint("QueryDisks");
  return Disks().QueryDisks(names, includeLost);
}

std::vector<XeraDiskGroupEntry> XeraInfo::QueryDiskGroups(bool onlyWithCache) const {
  PassXeraPoint("QueryDiskGroups");
  std::vector<XeraDiskGroupEntry> groups = Disks().QueryDiskGroups(onlyWithCache);
  // Deduplication is the host's, so while it is on every group is a deduplicated one, which is offered
  // no more capacity disks.
  if (Host().GetDataEfficiencyMode() == DataEfficiencyMode::kDeduplication) {
    for (XeraDiskGroupEntry& group : groups) {
      group.skip = true;
    }
  }
  return groups;
}

void XeraInfo::InitializeDiskGroup(const std::string& cacheDisk,
                                   const std::vector<std::string>& capacityDisks,
                                   const DiskOpProgress& progress) {
  PassXeraPoint("InitializeDiskGroup");
  Disks().InitializeDiskGroup(cacheDisk, capacityDisks, progress);
  PublishHostEntries();
}

void XeraInfo::RestampDisks(const std::string& cacheDisk, const std::vector<std::string>& capacityDisks) {
  PassXeraPoint("RestampDisks");
  Disks().RestampDisks(cacheDisk, capacityDisks);
}

void XeraInfo::CompleteRestamp(const std::string& cacheDisk, const DiskOpProgress& progress,
                               bool leaveUnmounted) {
  PassXeraPoint("CompleteRestamp");
  Disks().CompleteRestamp(cacheDisk, progress, leaveUnmounted);
  PublishHostEntries();
}

void XeraInfo::RestampLostDiskGroup(const std::string& cacheDiskUuid, const DiskOpProgress& progress) {
  PassXeraPoint("RestampLostDiskGroup");
  Disks().RestampLostDiskGroup(cacheDiskUuid, progress);
  PublishHostEntries();
}

void XeraInfo::RemoveDisk(const std::string& capacityDisk, std::string_view evacuationMode,
                          const DiskOpProgress& progress) {
  PassXeraPoint("RemoveDisk");
  Disks().RemoveDisk(capacityDisk, evacuationMode, progress, EvacuationFor(evacuationMode, progress));
  PublishHostEntries();
}

void XeraInfo::RemoveDiskGroup(const std::string& cacheDisk, std::string_view evacuationMode,
                               const DiskOpProgress& progress) {
  PassXeraPoint("RemoveDiskGroup");
  Disks().RemoveDiskGroup(cacheDisk, evacuationMode, progress, EvacuationFor(evacuationMode, progress));
  PublishHostEntries();
}

void XeraInfo::RemoveByUuid(const std::string& xeraUuid, std::string_view evacuationMode) {
  PassXeraPoint("RemoveByUuid");
  Disks().RemoveByUuid(xeraUuid, evacuationMode, EvacuationFor(evacuationMode, {}));
  PublishHostEntries();
}

void XeraInfo::EvacuateAndUnmountDiskGroup(const std::string& cacheDisk, std::string_view evacuationMode,
                                           const DiskOpProgress& progress) {
  PassXeraPoint("EvacuateAndUnmountDiskGroup");
  Disks().EvacuateAndUnmountDiskGroup(cacheDisk, evacuationMode, progress,
                                      EvacuationFor(evacuationMode, progress));
  PublishHostEntries();
}

void XeraInfo::UnmountDiskGroup(const std::string& cacheDisk, bool keepUnmounted) {
  PassXeraPoint("UnmountDiskGroup");
  Disks().UnmountDiskGroup(cacheDisk, keepUnmounted);
  PublishHostEntries();
}

void XeraInfo::AbandonEvacuations() {
  PassXeraPoint("AbandonEvacuations");
  AbandonDiskDecommissions();
}

bool XeraInfo::NeedsAutoMount() const {
  PassXeraPoint("NeedsAutoMount");
  return Disks().NeedsAutoMount();
}

bool XeraInfo::AutoMountDiskGroups() {
  PassXeraPoint("AutoMountDiskGroups");
  const bool mounted = Disks().AutoMountDiskGroups();
  if (mounted) {
    PublishHostEntries();
  }
  return mounted;
}

bool XeraInfo::IsAutoClaimEnabled() const {
  PassXeraPoint("IsAutoClaimEnabled");
  return Disks().IsAutoClaimEnabled();
}

void XeraInfo::SetAutoClaim(bool enabled) {
  PassXeraPoint("SetAutoClaim");
  Disks().SetAutoClaim(enabled);
}

}  // namespace Trunctl::Xera
