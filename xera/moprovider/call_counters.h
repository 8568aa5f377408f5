#pragma once

// How often each counted entry point was called since the module was loaded. The counters are never
// reset; `FetchXeraSharedSecret` writes them to the log. Lock-free and thread-safe.

#include <array>
#include <atomic>
#include <cstdint>

namespace Xera::MoProvider {

// The counter of each counted entry point. Numbers 0 to 5, 17, 24 and 25 are counted by none; two
// entry points share 15.
enum class CallCounter : int32_t {
  kQueryHostStatus = 6,
  kRemoveDisk = 7,
  kQueryDisksForXera = 8,
  kAddDisks = 9,
  kXeraAsyncTaskCancelledCB = 10,
  kEnterMaintenanceMode = 11,
  kExitMaintenanceMode = 12,
  kRefreshXeraSystem = 13,
  kGetXeraRuntimeInfo = 14,
  kGetConfig = 15,
  kInitializeDisks = 15,
  kGetResyncIops = 16,
  kRemoveDiskMapping = 18,
  kUnmountDiskMapping = 19,
  kUpdate = 20,
  kEvacuateNode = 21,
  kRecommissionNode = 22,
  kFetchXeraSharedSecret = 23,
  kQueryXeraLmqStats = 26,
  kUnmountDiskMappingEx = 27,
};

class CallCounters {
 public:
  static constexpr int32_t kCount = 28;

  // Adds one; returns the value before.
  int32_t Increment(CallCounter counter) {
    return counters_[static_cast<size_t>(counter)].fetch_add(1, std::memory_order_relaxed);
  }
  int32_t Value(int32_t index) const {
    return counters_[static_cast<size_t>(index)].load(std::memory_order_relaxed);
  }

 private:
  std::array<std::atomic<int32_t>, kCount> counters_{};
};

}  // namespace Xera::MoProvider
