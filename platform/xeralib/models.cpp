#include "models.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "base/root.h"
#include "model/host_paths.h"
#include "xeralib/xera_info.h"

namespace Trunctl::Xera {
namespace {

// A model made at first use, under the root of that moment. It is never destroyed: the pool's threads may
// still call the library while the process runs its exit handlers, and what they hold is on disk already.
// A test program forgets it between tests, each of which starts on a host of its own.
template <typename Model>
class FirstUse {
 public:
  template <typename Make>
  Model& Get(Make make) {
    if (Model* model = model_.load(std::memory_order_acquire)) {
      return *model;
    }
    const std::lock_guard lock(creation_);
    if (Model* model = model_.load(std::memory_order_acquire)) {
      return *model;
    }
    Model* model = make();  // A failed start leaves nothing, so the next call tries again.
    model_.store(model, std::memory_order_release);
    return *model;
  }
  // The model forgotten stays, reachable, for whoever still holds it.
  void Forget() {
    const std::lock_guard lock(creation_);
    if (Model* model = model_.exchange(nullptr, std::memory_order_acq_rel)) {
      forgotten_.push_back(model);
    }
  }

 private:
  std::mutex creation_;
  std::atomic<Model*> model_ = nullptr;
  std::vector<Model*> forgotten_;  // under `creation_`
};

FirstUse<Model::DiskModel>& DiskSlot() {
  static auto& slot = *new FirstUse<Model::DiskModel>();
  return slot;
}

FirstUse<Model::HostModel>& HostSlot() {
  static auto& slot = *new FirstUse<Model::HostModel>();
  return slot;
}

[[maybe_unused]] const bool forgettable = [] {
  Platform::OnForgetHostState([] {
    DiskSlot().Forget();
    HostSlot().Forget();
  });
  return true;
}();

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
            cacheDisks.push_back(group.cacheDiskName.empty()
                                     ? std::string(kLostDiskPrefix) + group.cacheDiskUuid
                                     : group.cacheDiskName);
          }
          return cacheDisks;
        });
  });
}

}  // namespace Trunctl::Xera
