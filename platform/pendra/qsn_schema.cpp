/*
 * Holds the constant tables of nodes, modules and integer options, and the searches over them that
 * the rest of the library builds on. A node is identified by module and number together; its row
 * names its parent, its value type and the functions that read the value or list instances.
 * Callers go down with FindChild and up with ParentOf, and get pointers into the tables that stay
 * valid for the whole run. Signature condenses the node and module rows into one text, so that two
 * sides can tell whether they share a schema.
 */
#include "qsn_schema.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>

#include "pendra/digest.h"
#include "qsn_stats_types.h"
#include "qsn_values.h"

namespace Qsn {
namespace {

// The initializers give kind, size in bytes, print format, element type, field table, field count
// and a flag for hexadecimal. Integers carry a format of their own; a kNumber32 has none and
// relies on the flag.
constexpr QsnType kInt32 = {QsnTypeKind::kInteger, 4, "%d", nullptr, nullptr, 0, false};
constexpr QsnType kUint8 = {QsnTypeKind::kInteger, 1, "%u", nullptr, nullptr, 0, false};
// The "%s" format marks a character, so an array of this type is a text.
constexpr QsnType kChar = {QsnTypeKind::kInteger, 1, "%s", nullptr, nullptr, 0, false};
constexpr QsnType kFlags32 = {QsnTypeKind::kNumber32, 4, nullptr, nullptr, nullptr, 0, true};

// Taking the size from the member itself keeps the description in step with the struct in
// pendra/qsn.h.
constexpr QsnType kDescriptionText = {
    QsnTypeKind::kArray, sizeof(QsnConfigIntOption::description), nullptr, &kChar, nullptr, 0, false};

// Each row ties a field's name and type to its byte offset in QsnConfigIntOption, so a client can
// pick values out of the raw buffer without knowing the struct.
constexpr QsnField kIntOptionFields[] = {
    {"min", &kInt32, offsetof(QsnConfigIntOption, min)},
    {"max", &kInt32, offsetof(QsnConfigIntOption, max)},
    {"default", &kInt32, offsetof(QsnConfigIntOption, defaultValue)},
    {"cur", &kInt32, offsetof(QsnConfigIntOption, value)},
    {"hidden", &kFlags32, offsetof(QsnConfigIntOption, hidden)},
    {"description", &kDescriptionText, offsetof(QsnConfigIntOption, description)},
};
// The size is the whole struct's, padding included, and Read turns down a buffer of any other
// length.
constexpr QsnType kIntOption = {QsnTypeKind::kStructure, sizeof(QsnConfigIntOption),  nullptr, nullptr,
                                kIntOptionFields,        std::size(kIntOptionFields), false};

// These ids are the `module` half of a node's key, and they are printed into the signature text,
// so renumbering one changes the signature.
enum : QsnModuleId {
  kXeraUtil = 1,
  kTessr = 2,
  kYmfs = 3,
  kTrag = 4,
  kKril = 5,
  kZlecFilter = 6,
  kXera = 7,
};

// The core tree's statistics nodes.
enum : QsnNodeId {
  // Numbers without a value count on from the one before: objs is 31, stats 32 and info 33. A new
  // entry in the middle shifts those after it, up to the next explicit number.
  kWorldlets = 30,
  kWorldletObjs,
  kWorldletStats,
  kWorldletInfo,
  kSched = 40,
  kPcpus,
  kPcpuStats,
  kGlobalStats,
  kMemLoad,
  kStorage = 50,
  kScsiFw,
  kScsiDevices,
  kScsiDeviceStats,
  kScsiDeviceInfo,
};

// Each module's nodes, numbered from its root.
enum : QsnNodeId {
  // Numbering starts again at kQsnModuleRootNode in each module, so these values overlap with
  // those of the enums below. A number means nothing without its module id.
  kXeraUtilEnforceEncryptedPlacement = kQsnModuleRootNode + 1,
  kXeraUtilSlabs,
  kXeraUtilSlabStats,
};
// kTessrInfo and kTessrStatistics hide the types of the same names in Stats, which is why the node
// rows write Stats:: in front of those types; kMemLoad above is the same case.
enum : QsnNodeId {
  kTessrInfo = kQsnModuleRootNode + 1,
  kTessrStatistics,
  kTessrQueues,
  kTessrQueueStats,
};
enum : QsnNodeId {
  kYmfsMounts = kQsnModuleRootNode + 1,
  kYmfsMountStats,
};
enum : QsnNodeId {
  kTragDevices = kQsnModuleRootNode + 1,
  kTragDeviceInfo,
  kTragElevStats,
  kTragDeviceStats,
  kTragHealth,
  kTragLatencyStats,
};
// The first two numbers come from pendra/qsn.h, where clients can name them. The rest count on
// from kril_disks_info, so kKrilComponents is that number plus 5 and must not run into another
// number of the module.
enum : QsnNodeId {
  kKrilDisks = QSN_NODE_kril_disks,
  kKrilDiskInfo = QSN_NODE_kril_disks_info,
  kKrilWriteQueue,
  kKrilReadQueue,
  kKrilWriteBackQueue,
  kKrilFlushQueue,
  kKrilComponents,
  kKrilComponentInfo,
  kKrilRecoveredComponents,
  kKrilRecoveredComponentInfo,
};
enum : QsnNodeId {
  kZlecDcacheStats = kQsnModuleRootNode + 1,
};
enum : QsnNodeId {
  kXeraZob = kQsnModuleRootNode + 1,
  kXeraZobClientStats,
  kXeraZobOwnerStats,
  kXeraZobCompmgrStats,
};

// The names here must equal the names of the modules' root rows, because PlaceResolver compares
// the parameter that picked the module with the root's name.
constexpr Module kModules[] = {
    {kXeraUtil, "xerautil"},      {kTessr, "tessr"}, {kYmfs, "ymfs"}, {kTrag, "trag"}, {kKril, "kril"},
    {kZlecFilter, "zlec_filter"}, {kXera, "xera"},
};

using namespace Stats;

// One row per node. The parent is a number in the row's own module, except that a module's root
// gives QSN_NODE_nukModules of the core. The pair of module and number must be unique, as FindNode
// returns the first match and would never reach a second. Callers compare rows by address, so they
// must work on these objects and not on copies. A row with a type needs a read function, and a
// kInstances row needs a list function, since both are called without a further test.
constexpr Node kNodes[] = {
    // The core tree.
    {kQsnCoreModule, kQsnRootNode, kQsnRootNode, "", Shape::kBranch, nullptr, nullptr, nullptr},
    {kQsnCoreModule, QSN_NODE_config, kQsnRootNode, "config", Shape::kInstances, nullptr, nullptr,
     ListOptionGroups},
    {kQsnCoreModule, QSN_NODE_config_intOpts, QSN_NODE_config, "intOpts", Shape::kInstances, &kIntOption,
     ReadIntOption, ListIntOptions},
    {kQsnCoreModule, QSN_NODE_nukModules, kQsnRootNode, "nukModules", Shape::kModuleRoots, nullptr, nullptr,
     nullptr},
    // xerautil.
    {kXeraUtil, kQsnModuleRootNode, QSN_NODE_nukModules, "xerautil", Shape::kBranch, nullptr, nullptr,
     nullptr},
    {kXeraUtil, kXeraUtilEnforceEncryptedPlacement, kQsnModuleRootNode, "EnforceEncryptedPlacement",
     Shape::kValue, &kUint8, ReadInteger, nullptr},
    {kXeraUtil, kXeraUtilSlabs, kQsnModuleRootNode, "slabs", Shape::kInstances, nullptr, nullptr,
     ListFolders},
    {kXeraUtil, kXeraUtilSlabStats, kXeraUtilSlabs, "stats", Shape::kValue, &kQueueStats, ReadRecord,
     nullptr},
    // Worldlets, physical CPUs (numbered instances), memory load and SCSI devices.
    {kQsnCoreModule, kWorldlets, kQsnRootNode, "worldlets", Shape::kBranch, nullptr, nullptr, nullptr},
    {kQsnCoreModule, kWorldletObjs, kWorldlets, "objs", Shape::kInstances, nullptr, nullptr, ListFolders},
    {kQsnCoreModule, kWorldletStats, kWorldletObjs, "stats", Shape::kValue, &kTimeStats, ReadRecord, nullptr},
    {kQsnCoreModule, kWorldletInfo, kWorldletObjs, "info", Shape::kValue, &kDeviceInfo, ReadRecord, nullptr},
    {kQsnCoreModule, kSched, kQsnRootNode, "sched", Shape::kBranch, nullptr, nullptr, nullptr},
    {kQsnCoreModule, kPcpus, kSched, "pcpus", Shape::kInstances, nullptr, nullptr, ListNumberedFolders},
    {kQsnCoreModule, kPcpuStats, kPcpus, "stats", Shape::kValue, &kTimeStats, ReadRecord, nullptr},
    {kQsnCoreModule, kGlobalStats, kSched, "globalStats", Shape::kBranch, nullptr, nullptr, nullptr},
    {kQsnCoreModule, kMemLoad, kGlobalStats, "memLoad", Shape::kValue, &Stats::kMemLoad, ReadRecord, nullptr},
    {kQsnCoreModule, kStorage, kQsnRootNode, "storage", Shape::kBranch, nullptr, nullptr, nullptr},
    {kQsnCoreModule, kScsiFw, kStorage, "scsifw", Shape::kBranch, nullptr, nullptr, nullptr},
    {kQsnCoreModule, kScsiDevices, kScsiFw, "devices", Shape::kInstances, nullptr, nullptr, ListFolders},
    {kQsnCoreModule, kScsiDeviceStats, kScsiDevices, "stats", Shape::kValue, &kQueueStats, ReadRecord,
     nullptr},
    {kQsnCoreModule, kScsiDeviceInfo, kScsiDevices, "info", Shape::kValue, &kDeviceInfo, ReadRecord, nullptr},
    // tessr: the directory service.
    {kTessr, kQsnModuleRootNode, QSN_NODE_nukModules, "tessr", Shape::kBranch, nullptr, nullptr, nullptr},
    {kTessr, kTessrInfo, kQsnModuleRootNode, "info", Shape::kValue, &Stats::kTessrInfo, ReadRecord, nullptr},
    {kTessr, kTessrStatistics, kQsnModuleRootNode, "statistics", Shape::kValue, &Stats::kTessrStatistics,
     ReadRecord, nullptr},
    {kTessr, kTessrQueues, kQsnModuleRootNode, "queues", Shape::kInstances, nullptr, nullptr, ListFolders},
    {kTessr, kTessrQueueStats, kTessrQueues, "stats", Shape::kValue, &kQueueStats, ReadRecord, nullptr},
    // ymfs: the object-store file system.
    {kYmfs, kQsnModuleRootNode, QSN_NODE_nukModules, "ymfs", Shape::kBranch, nullptr, nullptr, nullptr},
    {kYmfs, kYmfsMounts, kQsnModuleRootNode, "mnt", Shape::kInstances, nullptr, nullptr, ListFolders},
    {kYmfs, kYmfsMountStats, kYmfsMounts, "stats", Shape::kValue, &kQueueStats, ReadRecord, nullptr},
    // trag: the physical log devices.
    {kTrag, kQsnModuleRootNode, QSN_NODE_nukModules, "trag", Shape::kBranch, nullptr, nullptr, nullptr},
    {kTrag, kTragDevices, kQsnModuleRootNode, "devices", Shape::kInstances, nullptr, nullptr, ListFolders},
    {kTrag, kTragDeviceInfo, kTragDevices, "info", Shape::kValue, &kDeviceInfo, ReadRecord, nullptr},
    {kTrag, kTragElevStats, kTragDevices, "elevStats", Shape::kValue, &kQueueStats, ReadRecord, nullptr},
    {kTrag, kTragDeviceStats, kTragDevices, "stats", Shape::kValue, &kTimeStats, ReadRecord, nullptr},
    {kTrag, kTragHealth, kTragDevices, "health", Shape::kBranch, nullptr, nullptr, nullptr},
    {kTrag, kTragLatencyStats, kTragHealth, "latencyStats", Shape::kValue, &kHistogram, ReadRecord, nullptr},
    // kril: the read cache and the object store's disks.
    {kKril, kQsnModuleRootNode, QSN_NODE_nukModules, "kril", Shape::kBranch, nullptr, nullptr, nullptr},
    {kKril, kKrilDisks, kQsnModuleRootNode, "disks", Shape::kInstances, nullptr, nullptr, ListFolders},
    {kKril, kKrilDiskInfo, kKrilDisks, "info", Shape::kValue, &kKrilDiskRecord, ReadRecord, nullptr},
    {kKril, kKrilWriteQueue, kKrilDisks, "rcWriteQStats", Shape::kValue, &kQueueStats, ReadRecord, nullptr},
    {kKril, kKrilReadQueue, kKrilDisks, "rcReadQStats", Shape::kValue, &kQueueStats, ReadRecord, nullptr},
    {kKril, kKrilWriteBackQueue, kKrilDisks, "WBQStats", Shape::kValue, &kQueueStats, ReadRecord, nullptr},
    {kKril, kKrilFlushQueue, kKrilDisks, "CFStats", Shape::kValue, &kQueueStats, ReadRecord, nullptr},
    {kKril, kKrilComponents, kKrilDisks, "components", Shape::kInstances, nullptr, nullptr, ListFolders},
    {kKril, kKrilComponentInfo, kKrilComponents, "info", Shape::kValue, &kComponentInfo, ReadRecord, nullptr},
    {kKril, kKrilRecoveredComponents, kKrilDisks, "recoveredComponents", Shape::kInstances, nullptr, nullptr,
     ListFolders},
    {kKril, kKrilRecoveredComponentInfo, kKrilRecoveredComponents, "info", Shape::kValue,
     &kRecoveredComponentInfo, ReadRecord, nullptr},
    // zlec_filter: the data cache.
    {kZlecFilter, kQsnModuleRootNode, QSN_NODE_nukModules, "zlec_filter", Shape::kBranch, nullptr, nullptr,
     nullptr},
    {kZlecFilter, kZlecDcacheStats, kQsnModuleRootNode, "dcacheStats", Shape::kValue, &kQueueStats,
     ReadRecord, nullptr},
    // xera: the distributed object manager.
    {kXera, kQsnModuleRootNode, QSN_NODE_nukModules, "xera", Shape::kBranch, nullptr, nullptr, nullptr},
    {kXera, kXeraZob, kQsnModuleRootNode, "zob", Shape::kBranch, nullptr, nullptr, nullptr},
    {kXera, kXeraZobClientStats, kXeraZob, "clientStats", Shape::kValue, &kZobClients, ReadRecord, nullptr},
    {kXera, kXeraZobOwnerStats, kXeraZob, "ownerStats", Shape::kValue, &kQueueStats, ReadRecord, nullptr},
    {kXera, kXeraZobCompmgrStats, kXeraZob, "compmgrStats", Shape::kValue, &kComponentCounts, ReadRecord,
     nullptr},
};

// Columns are group, name, minimum, maximum, default and description. HftOverride, for example,
// ranges from 0 to 3 and defaults to 1. Group and name together form the key for FindIntOption, so
// the same name may occur in two groups.
constexpr IntOption kIntOptions[] = {
    {"XERA", "PraxDedupRatio", 0, INT32_MAX, 100,
     "Deduplication ratio, in percent, that placement assumes for deduplicated disk groups"},
    {"XERA", "HftOverride", 0, 3, 1, "Host failures to tolerate for policies that do not say"},
};

// Writes one line per node, then one per module, in table order, so moving a row changes the text
// as much as editing it does.
std::string DescribeRows() {
  std::string text;
  // snprintf cuts a line off at 255 characters, so the names in the tables must stay well below
  // that for the whole row to count.
  char line[256];
  for (const Node& node : kNodes) {
    // The line holds module, number, parent, name, shape and data size. A queue's "stats" row ends
    // in "stats 3 24": kValue is the fourth shape, counted from 0, and QueueStats has 24 bytes.
    // Reordering the Shape enum therefore changes the signature too.
    std::snprintf(line, sizeof line, "%" PRIu32 ".%" PRIu32 "<%" PRIu32 " %s %d %" PRIu32 "\n", node.module,
                  node.number, node.parent, node.name, static_cast<int>(node.shape),
                  node.type != nullptr ? node.type->size : 0);
    text += line;
  }
  for (const Module& module : kModules) {
    // For the third row this gives "module 3 ymfs".
    std::snprintf(line, sizeof line, "module %" PRIu32 " %s\n", module.id, module.name);
    text += line;
  }
  return text;
}

}  // namespace

std::span<const Node> Nodes() { return kNodes; }
std::span<const IntOption> IntOptions() { return kIntOptions; }

// A linear search; std::begin of the array is a plain pointer, so the result can be returned as it
// is, with the end turned into null.
const Node* FindNode(QsnModuleId module, QsnNodeId number) {
  const auto* node = std::find_if(std::begin(kNodes), std::end(kNodes), [&](const Node& row) {
    return row.module == module && row.number == number;
  });
  return node != std::end(kNodes) ? node : nullptr;
}

// Finds a direct child in the parent's own module by its exact name. Below "nukModules" it finds
// no module, as the roots there belong to other modules; QSN_ChildNodeLookup handles that step
// itself.
const Node* FindChild(const Node& parent, std::string_view name) {
  const auto* node = std::find_if(std::begin(kNodes), std::end(kNodes), [&](const Node& row) {
    // The core's root gives its own number as parent, and the address test keeps it from being
    // found as its own child.
    return row.module == parent.module && row.parent == parent.number && &row != &parent && row.name == name;
  });
  return node != std::end(kNodes) ? node : nullptr;
}

// The comparison is exact, including case. FindRow uses this to turn the first parameter into a
// module id.
const Module* FindModule(std::string_view name) {
  const auto* module = std::find_if(std::begin(kModules), std::end(kModules),
                                    [&](const Module& row) { return row.name == name; });
  return module != std::end(kModules) ? module : nullptr;
}

const Module* FindModule(QsnModuleId id) {
  const auto* module =
      std::find_if(std::begin(kModules), std::end(kModules), [&](const Module& row) { return row.id == id; });
  return module != std::end(kModules) ? module : nullptr;
}

// Comparing through string_view compares the characters, not the pointers held in the row.
const IntOption* FindIntOption(std::string_view group, std::string_view name) {
  const auto* option =
      std::find_if(std::begin(kIntOptions), std::end(kIntOptions),
                   [&](const IntOption& row) { return row.group == group && row.name == name; });
  return option != std::end(kIntOptions) ? option : nullptr;
}

// Gives one step of the way up; PlaceResolver repeats it until null and reverses the result. For
// ymfs "stats" the steps are "mnt", the ymfs root, "nukModules" and the core's root.
const Node* ParentOf(const Node& node) {
  // The root's row names itself as parent, so without this stop a walk upwards would never end.
  if (node.module == kQsnCoreModule && node.number == kQsnRootNode) {
    return nullptr;
  }
  // A module root's parent number belongs to the core. Looking it up in the module's own numbering
  // would miss "nukModules" and cut the way up short.
  if (node.module != kQsnCoreModule && node.number == kQsnModuleRootNode) {
    return FindNode(kQsnCoreModule, node.parent);
  }
  return FindNode(node.module, node.parent);
}

// The text is hashed once, on the first call, and the initialization of a local static is safe
// between threads. The returned reference stays valid until the program's statics are destroyed.
const std::string& Signature() {
  static const std::string signature = [] {
    const std::string rows = DescribeRows();
    // MD5 serves here as a short fingerprint of the schema: 16 bytes, hence 32 digits.
    const MD5Digest digest = MD5_Digest(rows.data(), rows.size());
    std::string hex;
    // Two digits and the terminating null.
    char pair[3];
    for (const uint8_t byte : digest) {
      // The zero padding keeps two digits for every byte: 10 becomes "0a", not "a", so the length
      // is fixed.
      std::snprintf(pair, sizeof pair, "%02x", byte);
      hex += pair;
    }
    return hex;
  }();
  return signature;
}

}  // namespace Qsn
