#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"
#include "base/uuid.h"
#include "xeralib/xera_info.h"

struct TESSREntryHeader;
struct TessrDecomStateEntry;

// libxeranukctl: the utility calls beside the information object.
namespace NukCtl::Xera {

class XERA_EXPORT XeraPluginImpl {
 public:
  std::shared_ptr<Trunctl::Xera::XeraInfo> GetXeraInfo() const;
};

enum class XERAFeature : uint32_t {
  kDataProtection = 9,
  kResyncIopsLimit = 15,
  kWhatIfDecommission = 16,
  kDecommissionCancel = 17,
};

// The value of this node's NODE_FITNESS entry.
struct NodeFitness {
  uint32_t value = 0;
};

// Thread-safe. Whatever does not return a kernel status may throw Trunctl::Lib::Xera::XeraCtlException.
class XERA_EXPORT XeraUtil {
 public:
  // Sends the lines of both libraries to `log`, at the core runtime's levels, cutting each to `maxLength`.
  // False, and nothing changes, without a function or a positive length.
  static bool InitLibLogger(std::function<void(int level, std::string_view line)> log, int maxLength);

  static bool IsXeraFeatureEnabled(XERAFeature feature);
  static bool IsWitnessNode();
  static bool IsInStretchedClusterModeQsn();
  static bool IsAutoRestoreDecomStateDisabled();
  // As UUID text. A host without a fault domain has its node UUID.
  static std::string GetFaultDomainId();
  // The highest on-disk format among the cluster's disks; 0 without any.
  static uint32_t GetMaxDiskVersionInCluster();
  // One for each datastore, as "xera:", 16 hexadecimal digits, "-" and 16 more. None outside a cluster.
  static std::vector<std::string> GetXeraContainerIds();
  // The same text for as long as the host runs. Without `create`, empty until it has been made.
  static std::string FetchXeraSharedSecret(bool create);

  // Publishes the entry and returns a kernel status.
  static uint32_t UpdateNodeFitnessEntry(const NodeFitness& fitness);
  // Brings this node's directory entries in line with the host.
  static void OnXeraSystemRefresh();
  // Stops the statistics collector when this was the cluster's only node.
  static void OnXeraHostEnterMaintenanceMode(uint32_t nodeCount);
  // Stops the statistics collector until the next join.
  static void DisablePerfPlugin();
  // Sends SIGTERM to the calling process if /var/run/drumel/xeramgmtd.pid names it.
  static void StopXeraMgmtDaemon();

  // Whether this node has a decommission entry for the disk, or for any disk when the UUID is null. The
  // record comes without its object list and audit report, so there is nothing to free.
  static bool FindDiskDecommEntry(const XeraUuid& disk, TessrDecomStateEntry& record);
  // The same with the whole record, which points into `rawEntry`. When found, the caller frees the record
  // with ExprMsh_DeallocStructure and the entry, both through exprDefaultAlloc.
  static bool FindDiskDecommEntryWithoutCleanup(const XeraUuid& disk, TESSREntryHeader*& rawEntry,
                                                TessrDecomStateEntry& record);
  // Splits "<new nodes>,<GB on new nodes>,<GB on existing nodes>,<detail>". False for any other text.
  static bool ParseAuditReport(std::string_view report, int32_t& numOfNewNode,
                               int32_t& capacityNeededByNewNodeInGB,
                               int32_t& capacityNeededByExistingNodeInGB, std::string& detail);

  static std::string XeraUuidToString(const XeraUuid& uuid) { return uuid.ToString(); }
  // The null UUID for a malformed text.
  static XeraUuid StringToXeraUuid(std::string_view text) {
    return XeraUuid::Parse(text).value_or(XeraUuid{});
  }
  // To the directory's form, which has the same bytes.
  static XeraUuid ConvertFromXeraUuid(const XeraUuid& uuid) { return uuid; }
};

}  // namespace NukCtl::Xera
