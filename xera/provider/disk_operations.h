#pragma once

// Adding, initialising, removing and unmounting disks through the storage-control bridge. Every API object
// crosses to the bridge as SOAP text of the bridge's API version and comes back the same way: the result
// and the fault each as one text, empty when there is none.
//
// The removals and the evacuating unmount are decommissions: they pass the one-at-a-time gate, the disk
// decommission tracker watches them, and every path out of them, a thrown one included, opens the gate
// again. They return faults in `fault`; the others let what the bridge throws (a time-out on its lock) pass.
// Only the disk query holds the object mutex across a bridge call; the others never wait for the bridge's
// lock with it held.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "xera_config_tree.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

// The allocation record with which the provider decodes object configuration trees: zeroed 600-byte nodes
// from the heap, NUK_NO_MEMORY when there is none, the library's default allocator for attributes.
inline constexpr const XeraZobAllocOps& ConfigTreeNodeAllocator = kXeraZobEvalNodeOps;

class DiskOperations {
 public:
  explicit DiskOperations(XeraSystemNukProvider& provider);
  ~DiskOperations();
  DiskOperations(const DiskOperations&) = delete;
  DiskOperations& operator=(const DiskOperations&) = delete;

  // The interface's disk operations; see XeraSystemProvider.
  void QueryDisksForXera(const std::vector<std::string>* diskNames,
                         Lindrel::Ref<Xerasvc::DiskResultArray>& results);
  void AddDisks(const Xerasvc::DiskArray* disks, const TaskRef& task,
                Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault);
  void InitializeDisks(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                       Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault);
  void RemoveDisk(const Xerasvc::DiskArray* disks, const Kiv::Xera::Host::DecommissionMode* mode,
                  int32_t timeoutSeconds, const TaskRef& task,
                  Lindrel::Ref<Xerasvc::DiskResultArray>& results, FaultRef& fault);
  void RemoveDiskMapping(const Xerasvc::DiskMappingArray* mappings,
                         const Kiv::Xera::Host::DecommissionMode* mode, int32_t timeoutSeconds,
                         const TaskRef& task, Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                         FaultRef& fault);
  // A task must be given.
  void UnmountDiskMapping(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                          Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault);
  void UnmountDiskMappingEx(const Xerasvc::DiskMappingArray* mappings,
                            const Kiv::Xera::Host::DecommissionMode* mode, int32_t timeoutSeconds,
                            const TaskRef& task, Lindrel::Ref<Xerasvc::DiskMapResultArray>& results,
                            FaultRef& fault);

  // The bodies and steps of those.
  void InitializeDisksInt(const Xerasvc::DiskMappingArray* mappings, const TaskRef& task,
                          Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault);
  void RemoveOneDisk(const std::string& name, const std::string& modeText, const TaskRef& task, int32_t total,
                     int32_t index, FaultRef& fault);
  void RemoveOneDiskMapping(const Kiv::Xera::Host::DiskMapping* mapping, const std::string& modeText,
                            const TaskRef& task, int32_t total, int32_t index, FaultRef& fault);

  // Progress of the library's long disk operations. The callback is the library's progress function (task
  // text, total, index, percent done), called on the library's threads; it posts the update and never
  // throws. The task gets done / total + (100 / total) × index percent, at most 99.
  static void DiskOpProgressCallback(const std::string& task, int32_t total, int32_t index, int32_t done);
  static int32_t DiskOpProgressPercent(int32_t total, int32_t index, int32_t done);
  static void ApplyDiskOpProgress(const TaskRef& task, int32_t total, int32_t index, int32_t done);
  void PostDiskOpProgress(const TaskRef& task, int32_t total, int32_t index, int32_t done);
  void UpdateDiskOpProgress(const TaskRef& task, int32_t total, int32_t index, int32_t done);
  // Posts a report that will show `percent` (-1: none); what the task shows never falls back
  // (task_progress.h).
  static void PostProgress(const TaskRef& task, int32_t percent, std::function<void()> apply);
  // The figure a report will show: none when the list is empty.
  static int32_t PostedPercent(int32_t total, int32_t index, int32_t done);
  // Sets the task's progress to 100 at the end of an operation; later reports are dropped. Without a task
  // nothing happens.
  void FinishProgress(const TaskRef& task);
  // Shows `percent` on the task at the end of an operation. The operation has done its work by then, so a
  // task that cannot be updated is logged and does not turn the outcome into a failure.
  void ShowFinalProgress(const TaskRef& task, int32_t percent);

  // The bridge's texts, for the operations here and the automatic claim.
  // The SOAP text of the task's reference; empty without a task.
  static std::string TaskText(const TaskRef& task);
  // Decodes the result and the fault; a fault is returned, not thrown.
  static void ReportDiskOpResult(const std::string& resultText, const std::string& faultText,
                                 Lindrel::Ref<Xerasvc::DiskMapResultArray>& results, FaultRef& fault);
  static void DecodeFaultText(const std::string& faultText, FaultRef& fault);
  // "NoAction" for no mode or no object action. Throws `Quelo::Fault::InvalidArgument` for an object action
  // that is none of the three: taking it for "NoAction" could lose data.
  static std::string EvacuationModeText(const Kiv::Xera::Host::DecommissionMode* mode);

 private:
  // What a removal does with one element of its list.
  template <typename Results>
  using RemoveElement =
      std::function<void(size_t index, const std::string& modeText, Results& results, FaultRef& accumulated)>;
  template <typename Results>
  void RunRemoval(const char* refusal, const Kiv::Xera::Host::DecommissionMode* mode, int32_t timeoutSeconds,
                  bool logTimeout, size_t count, const TaskRef& task, const RemoveElement<Results>& remove,
                  Lindrel::Ref<Results>& results, FaultRef& fault);
  // The removal's end: the watch, the gate, the task.
  void EndDecommission();

  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
