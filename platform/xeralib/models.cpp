/*
 * Makes the process's disk model and host model and hands out references to them. The host model
 * learns of cache disks through a callback that calls Disks() when it runs, so either model may be
 * asked for first.
 */
#include "models.h"

#include <string>
#include <vector>

#include "base/first_use.h"
#include "base/root.h"
#include "model/host_paths.h"
#include "xeralib/xera_info.h"

namespace Trunctl::Xera {
namespace {

Platform::FirstUse<Model::DiskModel>& DiskSlot() {
  // Never deleted, so no destructor runs at exit while another thread or static object may still
  // use the model.
  static auto& slot = *new Platform::FirstUse<Model::DiskModel>();
  return slot;
}

Platform::FirstUse<Model::HostModel>& HostSlot() {
  static auto& slot = *new Platform::FirstUse<Model::HostModel>();
  return slot;
}

}  // namespace

Model::DiskModel& Disks() {
  return DiskSlot().Get([] {
    return new Model::DiskModel(
        Platform::ResolvePath(Model::Paths::kHostDescription),
        Platform::ResolvePath(Model::Paths::kDiskState), [](const DiskOpProgress& progress, int32_t percent) {
          XeraInfo::diskOpProgFun(progress.taskId, progress.total, progress.index, percent);
        });
  });
}

Model::HostModel& Host() {
  return HostSlot().Get([] {
    return new Model::HostModel(
        {Platform::ResolvePath(Model::Paths::kHostDescription),
         Platform::ResolvePath(Model::Paths::kHostState), Platform::ResolvePath(Model::Paths::kSealingKey),
         Platform::ResolvePath(Model::Paths::kVolumes)},
        []() {
          std::vector<std::string> cacheDisks;
          for (const XeraDiskGroupEntry& group : Disks().QueryDiskGroups(false)) {
            // A group whose cache disk has no name is still listed, by prefix and UUID, so the
            // result has one entry per group.
            cacheDisks.push_back(group.cacheDiskName.empty()
                                     ? std::string(kLostDiskPrefix) + group.cacheDiskUuid
                                     : group.cacheDiskName);
          }
          return cacheDisks;
        });
  });
}

}  // namespace Trunctl::Xera
