#pragma once

// This host's LMQ statistics: the capacity that the host contributes and uses, and for each VM of a set
// how much physical storage its objects' active components take and which share of it lies on each of a
// list of member hosts. The answer is one packed little-endian buffer (layout below), read by peers that
// index it by offset, so the layout binds.
//
//   offset 0   u64  capacity this host contributes, KiB
//          8   u64  capacity used on this host, KiB
//          16  u32  V, the number of VMs
//          20  u32  H, the number of member hosts
//          24  V records of H + 20 bytes, in ascending order of the VM identifier texts:
//              0   16 bytes  the VM identifier's UUID bytes in text order (unreadable digits read as 0)
//              16  u32       the VM's physical usage, KiB (low 32 bits)
//              20  H bytes   per host index, the share of that usage on the host, in 255ths rounded down
//
// A host's index is its position in the member list; a host listed twice has its last position. Objects
// without a directory entry count nothing. The query takes no provider lock and touches no provider field:
// it reads the directory's lock-free lookups inside a directory scope and may run beside anything.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lindrel/logger.h"
#include "quelo/value.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

// The packed buffer of the layout above.
using LmqStatsBuffer = Quelo::Binary;

inline constexpr uint32_t kLmqCapacityOffset = 0;
inline constexpr uint32_t kLmqUsedOffset = 8;
inline constexpr uint32_t kLmqVmCountOffset = 16;
inline constexpr uint32_t kLmqHostCountOffset = 20;
inline constexpr uint32_t kLmqHeaderSize = 24;
inline constexpr uint32_t kLmqVmRecordFixedSize = 20;
inline constexpr uint32_t kLmqVmUsageOffset = 16;
inline constexpr uint32_t kLmqShareScale = 255;

// The byte sizes of one VM record and of the whole buffer; none when the buffer would not fit in 32 bits.
struct LmqBufferSize {
  uint32_t record = 0;
  uint32_t total = 0;
};
std::optional<LmqBufferSize> LmqStatsBufferSize(size_t hosts, size_t vms);

// Builds the buffer from the directory. Throws `Quelo::Fault::InvalidArgument` when its size would wrap in
// 32 bits, and the directory scope's `Quelo::Fault::SystemError` when the directory cannot be started.
LmqStatsBuffer BuildLmqStatsBuffer(const Lindrel::Service::Logger& logger,
                                   const std::vector<std::string>& memberHosts, const VmObjectMap& vms);

class LmqStatistics {
 public:
  explicit LmqStatistics(XeraSystemNukProvider& provider);
  ~LmqStatistics();
  LmqStatistics(const LmqStatistics&) = delete;
  LmqStatistics& operator=(const LmqStatistics&) = delete;

  // A new result for "ha-host" with the buffer; failures as `BuildLmqStatsBuffer`.
  void QueryXeraLmqStats(const std::vector<std::string>& memberHosts, const VmObjectMap& vms,
                         Lindrel::Ref<Kiv::Xera::Host::LmqStats>& stats) const;

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
