// The statistics dump: the fixed list of sections, each a single node or the chosen children of every
// instance of a node.

#include "xera_qsndump.h"

#include <chrono>
#include <cinttypes>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "dump_nodes.h"
#include "dump_output.h"
#include "pendra/qsn.h"
#include "status/return_status.h"
#include "xera_qsn.h"

namespace QsnDump {
namespace {

// A section fills at most two entries at once, the module's name and one instance, since each
// instance is removed before the next is added.
constexpr uint32_t kParamListCapacity = 10;
// The kernel's build text is cut to this, NUL included.
constexpr size_t kBuildTextSize = 21;

enum class Kind : uint8_t { kSingle, kInstances };

// One row of the dump. For kSingle the three word lists are not read.
struct Section {
  const char* name;
  Kind kind;
  const char* path;
  const char* module;   // The first parameter, or null.
  Names instanceWords;  // An instance whose name contains one of these; empty: every instance.
  Names children;
  Names excluded;
};

constexpr const char* kStats[] = {"stats"};
constexpr const char* kLogDeviceChildren[] = {
    "info",
    "elevStats",
    "stats",
    "health/latencyStats",
    "health/SMART/reportedUncorrectableErrorsCount",
    "health/SMART/commandTimeoutsCount",
    "health/SMART/uncorrectableSectorsCount",
    "health/SMART/reallocatedSectorsCount",
    "health/SMART/reallocatedSectorsEventCount",
    "health/SMART/pendingReallocatedSectorsCount",
};
constexpr const char* kCacheDiskChildren[] = {"info", "rcWriteQStats", "rcReadQStats", "WBQStats", "CFStats"};
// Matched anywhere in the name, with case: XERA-helper passes, idle does not.
constexpr const char* kWorldletWords[] = {"XERA", "ZOB", "TESSR", "TRAG", "KRIL"};
constexpr const char* kHistograms[] = {"runTimeHisto", "overrunTimeHisto", "readyTimeHisto", "waitTimeHisto"};

// Row order is the order of the document. The tests compare both names and order, so a change here
// needs the same change there.
constexpr Section kSections[] = {
    {"tessr.info", Kind::kSingle, "/nukModules/tessr/info", "tessr", {}, {}, {}},
    {"tessr.stats", Kind::kSingle, "/nukModules/tessr/statistics", "tessr", {}, {}, {}},
    {"tessr.queues", Kind::kInstances, "/nukModules/tessr/queues/", "tessr", {}, kStats, {}},
    {"ymfs.mnt", Kind::kInstances, "/nukModules/ymfs/mnt/", "ymfs", {}, kStats, {}},
    {"trag.devices", Kind::kInstances, "/nukModules/trag/devices/", "trag", {}, kLogDeviceChildren, {}},
    {"kril.disks", Kind::kInstances, "/nukModules/kril/disks/", "kril", {}, kCacheDiskChildren, {}},
    {"xeraslabs", Kind::kInstances, "/nukModules/xerautil/slabs/", "xerautil", {}, kStats, {}},
    {"worldlets", Kind::kInstances, "/worldlets/objs/", nullptr, kWorldletWords, kStats, kHistograms},
    {"pcpus", Kind::kInstances, "/sched/pcpus/", nullptr, {}, kStats, {}},
    {"disks.stats", Kind::kInstances, "/storage/scsifw/devices/", nullptr, {}, kStats, {}},
    {"zlec.dcacheStats", Kind::kSingle, "/nukModules/zlec_filter/dcacheStats", "zlec_filter", {}, {}, {}},
    {"system.mem", Kind::kSingle, "/sched/globalStats/memLoad", nullptr, {}, {}, {}},
    {"zob.client.stats", Kind::kSingle, "/nukModules/xera/zob/clientStats", "xera", {}, {}, {}},
    {"zob.owner.stats", Kind::kSingle, "/nukModules/xera/zob/ownerStats", "xera", {}, {}, {}},
    {"zob.compmgr.stats", Kind::kSingle, "/nukModules/xera/zob/compmgrStats", "xera", {}, {}, {}},
};

// Frees the list on every way out of a function, early returns included.
struct ParamListDestroyer {
  void operator()(QsnParamList* list) const { QSN_ParamListDestroy(list); }
};
using ParamListPtr = std::unique_ptr<QsnParamList, ParamListDestroyer>;

// An empty list accepts every name, which is how sections without instanceWords print all their
// instances.
bool Accepts(Names words, std::string_view name) {
  if (words.empty()) {
    return true;
  }
  for (const char* word : words) {
    if (name.find(word) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

class Dump {
 public:
  explicit Dump(Output* output) : output_(output), printer_(output, &cache_) {}

  // A section that fails leaves null or a closed object, and the next one follows. Only an
  // exception ends the run early; BuildJson turns std::bad_alloc into a status.
  void Run() {
    CheckSignature();
    output_->Text("{");
    bool first = true;
    for (const Section& section : kSections) {
      if (!first) {
        output_->Text(",");
      }
      first = false;
      PrintSection(section);
    }
    output_->Text("}");
    // PrintInstances clears the cache only when it gets as far as listing instances, so this call
    // covers the single sections after the last such one.
    cache_.Clear();
  }

 private:
  void CheckSignature() {
    // Zero-filled, so it is a terminated string even if the call writes nothing. The 20 in the
    // message's format is this size less the NUL.
    char kernelBuild[kBuildTextSize] = {};
    const char* libraryBuild = nullptr;
    if (QSN_CheckSig(kernelBuild, sizeof kernelBuild, &libraryBuild) != 0) {
      Diagnose(*output_, kStandardError,
               "%s():md5 signature mismatch with running nukernel built on %.20s. (vs %s for uw sysinfo)\n",
               "QsnDumpCheckSig", kernelBuild, libraryBuild != nullptr ? libraryBuild : "");
    }
  }

  void PrintSection(const Section& section) {
    // Read before the section's values, so it marks the start of their reading.
    const auto taken =
        std::chrono::duration_cast<std::chrono::seconds>(Platform::Clock::WallTime().time_since_epoch());
    output_->Quoted(std::string(section.name) + "-taken");
    output_->Format(": %lld, ", static_cast<long long>(taken.count()));
    output_->Quoted(section.name);
    output_->Text(": ");
    // The key is already written, so both functions must write exactly one value on every path,
    // null when there is none.
    if (section.kind == Kind::kSingle) {
      PrintSingle(section);
    } else {
      PrintInstances(section);
    }
  }

  // The section's parameter list: the module's name first, when it has one.
  ParamListPtr Params(const Section& section, const char* function) {
    // Both failures share one message. A list whose module name could not be added is destroyed on
    // return, so callers get a complete list or null.
    ParamListPtr params(QSN_ParamListCreate(kQsnParamListVersion, kParamListCapacity));
    if (params == nullptr ||
        (section.module != nullptr && QSN_ParamListAddString(params.get(), section.module) != NUK_OK)) {
      Diagnose(*output_, kStandardError, "%s():Couldn't allocate param list.\n", function);
      return nullptr;
    }
    return params;
  }

  void PrintSingle(const Section& section) {
    const ParamListPtr params = Params(section, "QsnDumpPrintSingleNodeByPath");
    QsnNodeId node = 0;
    QsnModuleId module = 0;
    // The order matters: the lookup fills node and module before Print's argument is built, and a
    // missing list stops both. Writing null after a false result relies on Print having written no
    // value.
    if (params == nullptr || Xera_QsnLookupPath(section.path, &node, &module) != NUK_OK ||
        !printer_.Print({node, module, false, false, params.get(), {}, {}})) {
      output_->Text("null");
    }
  }

  // Until the opening brace is written, a failure can still be answered with null. After it,
  // PrintEachInstance may only stop early, and the brace is closed here.
  void PrintInstances(const Section& section) {
    const ParamListPtr params = Params(section, "QsnDumpPrintInstanceSubNodesByPath");
    QsnNodeId node = 0;
    QsnModuleId module = 0;
    if (params == nullptr || Xera_QsnLookupPath(section.path, &node, &module) != NUK_OK) {
      output_->Text("null");
      return;
    }
    QsnNodeInfo* found = nullptr;
    if (QSN_NodeInfoLookup(node, module, &found) != NUK_OK) {
      Diagnose(*output_, kStandardOutput, "Failed to get node info\n");
      output_->Text("null");
      return;
    }
    const NodeInfoPtr info(found);
    QsnParamList* listed = nullptr;
    if (const NUK_ReturnStatus status = QSN_GetInstanceListAlloc(node, params.get(), &listed);
        status != NUK_OK) {
      Diagnose(*output_, kStandardOutput, "QSN_GetInstanceListAlloc failed: %s\n",
               NUK_ReturnStatusToString(status));
      output_->Text("null");
      return;
    }
    const ParamListPtr instances(listed);
    output_->Text("{");
    PrintEachInstance(section, *info, module, params.get(), instances.get());
    output_->Text("}");
    // The cache serves all instances of the section, so a thousand slabs share one lookup of their
    // child. It is emptied before the next section.
    cache_.Clear();
  }

  // Stops at the first failure, with every brace it opened closed.
  void PrintEachInstance(const Section& section, const QsnNodeInfo& info, QsnModuleId module,
                         QsnParamList* params, const QsnParamList* instances) {
    bool printedBefore = false;
    for (uint32_t i = 0; i < QSN_ParamListUsedCount(instances); ++i) {
      const QsnParam* instance = QSN_ParamListGetParam(instances, i);
      std::string name;
      NUK_ReturnStatus added = NUK_OK;
      if (QSN_ParamGetType(instance) == QsnParamType::kString) {
        const char* text = QSN_ParamGetString(instance);
        name = text != nullptr ? text : "";
        if (!Accepts(section.instanceWords, name)) {
          // Nothing has been added to params or written yet, so there is nothing to undo.
          continue;
        }
        added = QSN_ParamListAddString(params, name.c_str());
      } else if (QSN_ParamGetType(instance) == QsnParamType::kInt) {
        const int64_t number = QSN_ParamGetInt(instance);
        // The key shows the number as unsigned, so -1 would read 18446744073709551615, while the
        // parameter keeps the signed value.
        name = std::to_string(static_cast<uint64_t>(number));
        added = QSN_ParamListAddInt(params, number);
      } else {
        continue;  // A kind of instance that reads cannot take.
      }
      // The parameter before the separator, so a failure leaves none dangling.
      if (added != NUK_OK) {
        Diagnose(*output_, kStandardError, "%s():Failed to add param\n", "QsnDumpPrintInstanceSubNodes");
        return;
      }
      if (printedBefore) {
        output_->Text(", ");
      }
      printedBefore = true;
      output_->Quoted(name);
      output_->Text(": {");
      // Only reported: the children are still looked up and the braces stay balanced.
      if (info.isLeaf) {
        Diagnose(*output_, kStandardError, "%s():Didn't expect an instance leaf\n",
                 "QsnDumpPrintInstanceSubNodes");
      }
      const bool listed = PrintChildren(section, info.node, module, params);
      output_->Text("}");
      // Comes before the early return and the next instance, so params is back to the module's
      // name alone. Otherwise the reads for we"ird would still carry q1.
      QSN_ParamListRemoveLastParam(params);
      if (!listed) {
        return;
      }
    }
  }

  // Returns false only when the children cannot be listed, which ends the section with this
  // instance as an empty object. A child that cannot be read does not stop those after it.
  bool PrintChildren(const Section& section, QsnNodeId node, QsnModuleId module, const QsnParamList* params) {
    QsnNodeId* children = nullptr;
    uint32_t count = 0;
    if (QSN_LookupChildren(node, module, &children, &count) != NUK_OK) {
      Diagnose(*output_, kStandardError, "%s():Failed to lookup children\n", "QsnDumpPrintInstanceSubNodes");
      return false;
    }
    bool printedBefore = false;
    for (uint32_t i = 0; i < count; ++i) {
      // The flag stays set once a child has been printed, even if a later one prints nothing, and
      // tells the printer whether something precedes.
      printedBefore |= printer_.Print(
          {children[i], module, printedBefore, true, params, section.children, section.excluded});
    }
    QSN_FreeChildren(children);
    return true;
  }

  Output* output_;
  NodeCache cache_;
  NodePrinter printer_;
};

// fd is a descriptor, or kStringMode with a non-null text that receives the document.
NUK_ReturnStatus BuildJson(int fd, char** text) {
  Output output;
  if (!output.Start(fd)) {
    return NUK_NO_MEMORY;
  }
  try {
    // The temporary Dump is gone before Finish runs, and output outlives it. The catch keeps an
    // allocation failure from leaving through the public functions.
    Dump(&output).Run();
  } catch (const std::bad_alloc&) {
    return NUK_NO_MEMORY;
  }
  // A failed write is reported here at the latest, and text is then left as it was.
  if (const NUK_ReturnStatus status = output.Finish(); status != NUK_OK) {
    return status;
  }
  if (text != nullptr) {
    *text = output.Release();
  }
  return NUK_OK;
}

}  // namespace
}  // namespace QsnDump

NUK_ReturnStatus QsnDump_BuildJsonToFd(int fd) { return QsnDump::BuildJson(fd, nullptr); }

NUK_ReturnStatus QsnDump_BuildJsonToStdout() { return QsnDump::BuildJson(QsnDump::kStandardOutput, nullptr); }

// The pointer is cleared before the work starts, so it is null after any later failure. On success
// the caller owns the document and releases it with free.
NUK_ReturnStatus QsnDump_BuildJsonToStr(char** text) {
  if (text == nullptr) {
    return NUK_BAD_PARAM;
  }
  *text = nullptr;
  return QsnDump::BuildJson(QsnDump::kStringMode, text);
}
