// The ZOB objects that this node knows and the I/O counters of the ZOB layer.
//
// The node knows the objects whose ZOB_OBJECT entry it owns, read through the process's directory client;
// without a running client (outside a cluster) it knows none. The kernel keeps the counters; here they are
// "name value" lines, one counter a line, in /var/run/drumel/xeralib/zob/<object UUID> for one object and
// in /var/run/drumel/xeralib/zob/clientRole for the node's client role. A counter that no line names, or
// a file that does not exist, counts 0: nothing has been done yet.

#include <fstream>
#include <sstream>
#include <string_view>

#include "base/root.h"
#include "tessr_lib.h"
#include "xeralib/exceptions.h"
#include "xeralib/plugin.h"

namespace Trunctl {
namespace {

struct CounterName {
  std::string_view name;
  uint64_t ZobStats::*value;
};

constexpr CounterName kCounterNames[] = {
    {"readCount", &ZobStats::readCount},
    {"readBytes", &ZobStats::readBytes},
    {"readLatencySumUs", &ZobStats::readLatencySumUs},
    {"readLatencySqSumUs", &ZobStats::readLatencySqSumUs},
    {"readLatencyMaxUs", &ZobStats::readLatencyMaxUs},
    {"readCongestionSum", &ZobStats::readCongestionSum},
    {"readCachedCount", &ZobStats::readCachedCount},
    {"readCachedBytes", &ZobStats::readCachedBytes},
    {"readCachedLatencySumUs", &ZobStats::readCachedLatencySumUs},
    {"readCachedLatencySqSumUs", &ZobStats::readCachedLatencySqSumUs},
    {"readCachedLatencyMaxUs", &ZobStats::readCachedLatencyMaxUs},
    {"readCachedCongestionSum", &ZobStats::readCachedCongestionSum},
    {"writeCount", &ZobStats::writeCount},
    {"writeBytes", &ZobStats::writeBytes},
    {"writeLatencySumUs", &ZobStats::writeLatencySumUs},
    {"writeLatencySqSumUs", &ZobStats::writeLatencySqSumUs},
    {"writeLatencyMaxUs", &ZobStats::writeLatencyMaxUs},
    {"writeCongestionSum", &ZobStats::writeCongestionSum},
    {"recoveryWriteCount", &ZobStats::recoveryWriteCount},
    {"recoveryWriteBytes", &ZobStats::recoveryWriteBytes},
    {"recoveryWriteLatencySumUs", &ZobStats::recoveryWriteLatencySumUs},
    {"recoveryWriteLatencySqSumUs", &ZobStats::recoveryWriteLatencySqSumUs},
    {"recoveryWriteLatencyMaxUs", &ZobStats::recoveryWriteLatencyMaxUs},
    {"recoveryWriteCongestionSum", &ZobStats::recoveryWriteCongestionSum},
    {"ioCount", &ZobStats::ioCount},
    {"numOIOSum", &ZobStats::numOIOSum},
};
static_assert(std::size(kCounterNames) * sizeof(uint64_t) == sizeof(ZobStats));

constexpr char kCountersFolder[] = "/var/run/drumel/xeralib/zob/";

ZobStats ReadCounters(const std::string& name) {
  ZobStats stats{};
  std::ifstream file(Platform::ResolvePath(kCountersFolder + name));
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string counter;
    uint64_t value = 0;
    if (!(fields >> counter >> value)) {
      throw Lib::Xera::XeraCtlException("Malformed ZOB statistics line: " + line);
    }
    for (const CounterName& each : kCounterNames) {
      if (each.name == counter) {
        stats.*each.value = value;
      }
    }
  }
  return stats;
}

bool OwnsObject(const XeraUuid& uuid) {
  TESSRQuery query{};
  query.owner = kTessrLocalNodeUuid;
  query.uuid = uuid;
  query.type = static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT);
  query.flags = kTessrQueryAnyRevision;
  TESSREntryHeader header{};
  return TESSR_FindEntry(&query, 0, &header, sizeof header) == NUK_OK;
}

}  // namespace

std::vector<std::string> XeraPlugin::GetZobObjects() const {
  std::vector<std::string> objects;
  TESSRQuery query{};
  query.owner = kTessrLocalNodeUuid;
  query.type = static_cast<uint8_t>(TESSREntryType::ZOB_OBJECT);
  query.flags = kTessrQueryAnyUuid | kTessrQueryAnyRevision;
  TESSREntryHeader header{};
  NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header);
  for (; status == NUK_OK; status = TESSR_FindEntry(&query, kTessrFindNext, &header, sizeof header)) {
    objects.push_back(header.uuid.ToString());
  }
  if (status != NUK_NOT_FOUND && status != NUK_NOT_INITIALIZED && status != NUK_SHUTTING_DOWN) {
    throw Lib::Xera::XeraCtlException(std::string("Cannot list ZOB objects: ") +
                                      NUK_ReturnStatusToString(status));
  }
  return objects;
}

ZobStats XeraPlugin::GetZobObjectStats(const std::string& objectUuid) const {
  const std::optional<XeraUuid> uuid = XeraUuid::Parse(objectUuid);
  if (!uuid || !OwnsObject(*uuid)) {
    throw Lib::Xera::XeraCtlException("Unknown ZOB object: " + objectUuid);
  }
  return ReadCounters(uuid->ToString());
}

ZobStats XeraPlugin::GetZobClientRoleStats() const { return ReadCounters("clientRole"); }

}  // namespace Trunctl
