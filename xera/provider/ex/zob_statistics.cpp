// The ZOB objects of this node and the I/O counters of the ZOB layer, from the storage-control library.

#include <map>
#include <string_view>

#include "kiv/base_types.h"
#include "xeralib/exceptions.h"
#include "xeralib/plugin.h"
#include "xeraplend/tessr_faults.h"
#include "xeraplend/xera_system_ex.h"

namespace Plendsvc {
namespace {

struct Counter {
  std::string_view name;
  uint64_t Trunctl::ZobStats::*value;
};

// The record's counters in their order; the result lists them by name.
constexpr Counter kCounters[] = {
    {"readCount", &Trunctl::ZobStats::readCount},
    {"readBytes", &Trunctl::ZobStats::readBytes},
    {"readLatencySumUs", &Trunctl::ZobStats::readLatencySumUs},
    {"readLatencySqSumUs", &Trunctl::ZobStats::readLatencySqSumUs},
    {"readLatencyMaxUs", &Trunctl::ZobStats::readLatencyMaxUs},
    {"readCongestionSum", &Trunctl::ZobStats::readCongestionSum},
    {"readCachedCount", &Trunctl::ZobStats::readCachedCount},
    {"readCachedBytes", &Trunctl::ZobStats::readCachedBytes},
    {"readCachedLatencySumUs", &Trunctl::ZobStats::readCachedLatencySumUs},
    {"readCachedLatencySqSumUs", &Trunctl::ZobStats::readCachedLatencySqSumUs},
    {"readCachedLatencyMaxUs", &Trunctl::ZobStats::readCachedLatencyMaxUs},
    {"readCachedCongestionSum", &Trunctl::ZobStats::readCachedCongestionSum},
    {"writeCount", &Trunctl::ZobStats::writeCount},
    {"writeBytes", &Trunctl::ZobStats::writeBytes},
    {"writeLatencySumUs", &Trunctl::ZobStats::writeLatencySumUs},
    {"writeLatencySqSumUs", &Trunctl::ZobStats::writeLatencySqSumUs},
    {"writeLatencyMaxUs", &Trunctl::ZobStats::writeLatencyMaxUs},
    {"writeCongestionSum", &Trunctl::ZobStats::writeCongestionSum},
    {"recoveryWriteCount", &Trunctl::ZobStats::recoveryWriteCount},
    {"recoveryWriteBytes", &Trunctl::ZobStats::recoveryWriteBytes},
    {"recoveryWriteLatencySumUs", &Trunctl::ZobStats::recoveryWriteLatencySumUs},
    {"recoveryWriteLatencySqSumUs", &Trunctl::ZobStats::recoveryWriteLatencySqSumUs},
    {"recoveryWriteLatencyMaxUs", &Trunctl::ZobStats::recoveryWriteLatencyMaxUs},
    {"recoveryWriteCongestionSum", &Trunctl::ZobStats::recoveryWriteCongestionSum},
    {"ioCount", &Trunctl::ZobStats::ioCount},
    {"numOIOSum", &Trunctl::ZobStats::numOIOSum},
};
static_assert(std::size(kCounters) * sizeof(uint64_t) == sizeof(Trunctl::ZobStats));

// Runs one plugin operation; the library's failures become system errors with its message.
template <typename Operation>
auto WithPlugin(const Operation& operation) {
  try {
    const std::shared_ptr<Trunctl::XeraPlugin> plugin = Trunctl::XeraPluginFactory::GetXeraPlugin();
    return operation(*plugin);
  } catch (const Trunctl::Lib::Xera::XeraCtlException& failure) {
    XeraTessrUtil::ThrowSystemError(failure.GetMessage());
  }
}

Lindrel::Ref<Quelo::DataArray<Kiv::KeyValue>> ToKeyValues(const Trunctl::ZobStats& stats) {
  std::map<std::string_view, uint64_t> byName;
  for (const Counter& counter : kCounters) {
    byName.emplace(counter.name, stats.*counter.value);
  }
  auto pairs = Lindrel::MakeRef<Quelo::DataArray<Kiv::KeyValue>>();
  for (const auto& [name, value] : byName) {
    auto pair = Lindrel::MakeRef<Kiv::KeyValue>();
    pair->key = std::string(name);
    pair->value = std::to_string(value);
    pairs->Append(pair.Get());
  }
  return pairs;
}

}  // namespace

void XeraSystemExImpl::GetZobObjects(Lindrel::Ref<Quelo::Array<std::string>>& result) {
  result = Lindrel::MakeRef<Quelo::Array<std::string>>(
      WithPlugin([](const Trunctl::XeraPlugin& plugin) { return plugin.GetZobObjects(); }));
}

void XeraSystemExImpl::GetZobObjectStats(const std::string& zobObj,
                                         Lindrel::Ref<Quelo::DataArray<Kiv::KeyValue>>& result) {
  result = ToKeyValues(
      WithPlugin([&zobObj](const Trunctl::XeraPlugin& plugin) { return plugin.GetZobObjectStats(zobObj); }));
}

void XeraSystemExImpl::GetZobClientRoleStats(Lindrel::Ref<Quelo::DataArray<Kiv::KeyValue>>& result) {
  result = ToKeyValues(
      WithPlugin([](const Trunctl::XeraPlugin& plugin) { return plugin.GetZobClientRoleStats(); }));
}

}  // namespace Plendsvc
