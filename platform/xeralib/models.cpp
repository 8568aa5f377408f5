#include "models.h"

#include "base/root.h"
#include "model/host_paths.h"
#include "xeralib/xera_info.h"

namespace Trunctl::Xera {

// The models are never destroyed: the pool's threads may still call the library while the process runs
// its exit handlers, and what they hold is on disk already.

Model::DiskModel& Disks() {
  static auto& model = *new Model::DiskModel(
      Platform::ResolvePath(Model::Paths::kHostDescription), Platform::ResolvePath(Model::Paths::kDiskState),
      [](const DiskOpProgress& progress, int32_t percent) {
        XeraInfo::diskOpProgFun(progress.taskId, progress.total, progress.index, percent);
      });
  return model;
}

Model::HostModel& Host() {
  static auto& model = *new Model::HostModel(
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
