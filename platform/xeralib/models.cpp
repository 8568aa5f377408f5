#include "models.h"

#include "base/root.h"
#include "xeralib/xera_info.h"

namespace Trunctl::Xera {
namespace {

constexpr const char* kHostDescriptionPath = "/etc/drumel/host.json";
constexpr const char* kDiskStatePath = "/etc/drumel/xeralib/disks.json";
constexpr const char* kHostStatePath = "/etc/drumel/xeralib/host.json";
constexpr const char* kSealingKeyPath = "/etc/drumel/xeralib/sealing.key";
constexpr const char* kVolumesPath = "/kdfs/volumes";

}  // namespace

Model::DiskModel& Disks() {
  static Model::DiskModel model(
      Platform::ResolvePath(kHostDescriptionPath), Platform::ResolvePath(kDiskStatePath),
      [](const DiskOpProgress& progress, int32_t percent) {
        XeraInfo::diskOpProgFun(progress.taskId, progress.total, progress.index, percent);
      });
  return model;
}

Model::HostModel& Host() {
  static Model::HostModel model(
      {Platform::ResolvePath(kHostDescriptionPath), Platform::ResolvePath(kHostStatePath),
       Platform::ResolvePath(kSealingKeyPath), Platform::ResolvePath(kVolumesPath)},
      []() {
        std::vector<std::string> cacheDisks;
        for (const XeraDiskGroupEntry& group : Disks().QueryDiskGroups(false)) {
          cacheDisks.push_back(group.cacheDiskName.empty() ? std::string(kLostDiskPrefix) + group.cacheDiskUuid
                                                           : group.cacheDiskName);
        }
        return cacheDisks;
      });
  return model;
}

}  // namespace Trunctl::Xera
