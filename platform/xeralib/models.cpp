#include "models.h"

#include "base/root.h"
#include "model/host_paths.h"
#include "xeralib/xera_info.h"

namespace Trunctl::Xera {

Model::DiskModel& Disks() {
  static Model::DiskModel model(
      Platform::ResolvePath(Model::Paths::kHostDescription), Platform::ResolvePath(Model::Paths::kDiskState),
      [](const DiskOpProgress& progress, int32_t percent) {
        XeraInfo::diskOpProgFun(progress.taskId, progress.total, progress.index, percent);
      });
  return model;
}

Model::HostModel& Host() {
  static Model::HostModel model(
      {Platform::ResolvePath(Model::Paths::kHostDescription), Platform::ResolvePath(Model::Paths::kHostState),
       Platform::ResolvePath(Model::Paths::kSealingKey), Platform::ResolvePath(Model::Paths::kVolumes)},
      []() {
        std::vector<std::string> cacheDisks;
        for (const XeraDiskGroupEntry& group : Disks().QueryDiskGroups(false)) {
          cacheDisks.push_back(group.cacheDiskName.empty()
                                   ? std::string(kLostDiskPrefix) + group.cacheDiskUuid
                                   : group.cacheDiskName);
        }
        return cacheDisks;
      });
  return model;
}

}  // namespace Trunctl::Xera
