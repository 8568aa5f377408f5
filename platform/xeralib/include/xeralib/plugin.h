#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "xeralib/xera_info.h"

namespace Trunctl {

// I/O counters of the object layer.
struct ZobStats {
  uint64_t readCount;
  uint64_t readBytes;
  uint64_t readLatencySumUs;
  uint64_t readLatencySqSumUs;
  uint64_t readLatencyMaxUs;
  uint64_t readCongestionSum;
  uint64_t readCachedCount;
  uint64_t readCachedBytes;
  uint64_t readCachedLatencySumUs;
  uint64_t readCachedLatencySqSumUs;
  uint64_t readCachedLatencyMaxUs;
  uint64_t readCachedCongestionSum;
  uint64_t writeCount;
  uint64_t writeBytes;
  uint64_t writeLatencySumUs;
  uint64_t writeLatencySqSumUs;
  uint64_t writeLatencyMaxUs;
  uint64_t writeCongestionSum;
  uint64_t recoveryWriteCount;
  uint64_t recoveryWriteBytes;
  uint64_t recoveryWriteLatencySumUs;
  uint64_t recoveryWriteLatencySqSumUs;
  uint64_t recoveryWriteLatencyMaxUs;
  uint64_t recoveryWriteCongestionSum;
  uint64_t ioCount;
  uint64_t numOIOSum;
};
static_assert(sizeof(ZobStats) == 208);

// The entry to the library. Thread-safe; every operation may throw Lib::Xera::XeraCtlException.
class XERA_EXPORT XeraPlugin {
 public:
  std::shared_ptr<Xera::XeraInfo> GetXeraInfo() const;

  // The UUID texts of the objects that this node knows; none outside a cluster.
  std::vector<std::string> GetZobObjects() const;
  // Throws for an object that is not among them.
  ZobStats GetZobObjectStats(const std::string& objectUuid) const;
  // Over the objects that this node owns.
  ZobStats GetZobClientRoleStats() const;
};

class XERA_EXPORT XeraPluginFactory {
 public:
  static std::shared_ptr<XeraPlugin> GetXeraPlugin();
};

}  // namespace Trunctl
