// The disk operations that are decommissions: removing disks or mappings, each in turn, and the evacuating
// unmount. Each holds the one-at-a-time gate from its start to its end and is watched by the disk
// decommission tracker meanwhile.

#include <mutex>

#include "base/scope_guard.h"
#include "config_cache.h"
#include "decom_gate.h"
#include "disk_decom_tracker.h"
#include "disk_operations.h"
#include "kiv/base_types.h"
#include "xeralib/disks.h"

namespace Plendsvc {
namespace {

using Kiv::Xera::Host::DecommissionMode;
using Xerasvc::DiskMapResultArray;
using Xerasvc::DiskResultArray;

constexpr const char kAutoModeEnabledKey[] = "kiv.plend.xeraDiskOperation.autoModeEnabled";
constexpr size_t kLostDiskNameLength = Trunctl::Xera::kLostDiskPrefix.size() + 36;

// The result of a lost disk, which the disk query cannot report: in use, by the UUID in its name.
Lindrel::Ref<Kiv::Xera::Host::DiskResult> LostDiskResult(const std::string& name, Kiv::Host::ScsiDisk* disk,
                                                         const FaultRef& fault) {
  auto result = Lindrel::MakeRef<Kiv::Xera::Host::DiskResult>();
  result->state = Kiv::Xera::Host::DiskResult::STATE_INUSE;
  result->error = fault;
  result->xeraUuid =
      name.size() == kLostDiskNameLength ? name.substr(Trunctl::Xera::kLostDiskPrefix.size()) : std::string();
  result->disk = disk;
  return result;
}

}  // namespace

void DiskOperations::EndDecommission() {
  provider_.DiskDecom().EndRemoval();
  const std::lock_guard lock(provider_);
  provider_.DiskDecom().CancelRemovalTimersLocked();
  provider_.Gate().EndDecomOperation();
}

template <typename Results>
void DiskOperations::RunRemoval(const char* refusal, const DecommissionMode* mode, int32_t timeoutSeconds,
                                bool logTimeout, size_t count, const TaskRef& task,
                                const RemoveElement<Results>& remove, Lindrel::Ref<Results>& results,
                                FaultRef& fault) {
  const auto removed = Lindrel::MakeRef<Results>();
  FaultRef accumulated;
  {
    const std::lock_guard lock(provider_);
    if (!provider_.Gate().BeginDecomOperation(task, fault)) {
      return;
    }
  }
  // From here every way out opens the gate again: one left closed would refuse every later decommission
  // until the process restarts.
  Platform::ScopeGuard end([&]() { EndDecommission(); });
  {
    const std::lock_guard lock(provider_);
    if (provider_.Config().IsXeraEnabled() && provider_.Library()->IsAutoClaimEnabled()) {
      // Automatic claiming would take the disks straight back.
      provider_.GetLogger().Error(refusal);
      auto refused = Lindrel::MakeRef<Quelo::Fault::NotSupported>();
      refused->GetFaultMessage()->Append(Xerasvc::MakeFaultMessage(kAutoModeEnabledKey).Get());
      provider_.Gate().EndDecomOperation();
      end.Dismiss();
      // Without a task too, so that a refusal never reads as success.
      fault = refused;
      FinishProgress(task);
      return;
    }
  }

  DiskDecomTracker& tracker = provider_.DiskDecom();
  try {
    const std::string modeText = EvacuationModeText(mode);
    if (logTimeout) {
      provider_.GetLogger().Info("Retrieved data evacuation mode: %1 time out %2", modeText, timeoutSeconds);
    } else {
      provider_.GetLogger().Info("Retrieved data evacuation mode: %1", modeText);
    }
    const uint64_t generation = tracker.BeginRemoval();
    tracker.WatchTaskCancel(task, generation);
    {
      const std::lock_guard lock(provider_);
      tracker.ArmCheckTimerLocked(generation);
      if (timeoutSeconds > 0) {
        tracker.ArmAbortTimerLocked(timeoutSeconds, generation);
      }
    }
    tracker.WaitForDiskDecomCancel();
    for (size_t index = 0; index < count && !tracker.DiskDecomFault(); ++index) {
      remove(index, modeText, *removed, accumulated);
    }
    tracker.ThrowDiskDecomFault();
  } catch (const Quelo::MethodFault::Exception& thrown) {
    accumulated = thrown.GetFault();
  }

  end.Dismiss();
  EndDecommission();
  if (accumulated) {
    fault = accumulated;
  } else {
    results = removed;
  }
  FinishProgress(task);
}

void DiskOperations::RemoveDisk(const Xerasvc::DiskArray* disks, const DecommissionMode* mode,
                                int32_t timeoutSeconds, const TaskRef& task,
                                Lindrel::Ref<DiskResultArray>& results, FaultRef& fault) {
  const size_t count = disks != nullptr ? disks->GetSize() : 0;
  const auto total = static_cast<int32_t>(count);
  const RemoveElement<DiskResultArray> remove = [&](size_t index, const std::string& modeText,
                                                    DiskResultArray& removed, FaultRef& accumulated) {
    Kiv::Host::ScsiDisk* disk = (*disks)[index];
    const std::string name = disk->canonicalName.value_or(std::string());
    FaultRef own;
    RemoveOneDisk(name, modeText, task, total, static_cast<int32_t>(index), own);
    if (own) {
      Xerasvc::MergeFault(own.Get(), accumulated);
    }
    if (Xerasvc::IsXeraUuidName(name)) {
      removed.Append(LostDiskResult(name, disk, own).Get());
      return;
    }
    // A disk that the query does not report once gets no result; its fault still counts.
    const std::vector<std::string> names{name};
    Lindrel::Ref<DiskResultArray> found;
    QueryDisksForXera(&names, found);
    if (found && found->GetSize() == 1) {
      (*found)[0]->error = own;
      removed.Append((*found)[0]);
    }
  };
  RunRemoval<DiskResultArray>("Can not remove disk: storage auto claim mode is enabled", mode, timeoutSeconds,
                              true, count, task, remove, results, fault);
}

void DiskOperations::RemoveDiskMapping(const Xerasvc::DiskMappingArray* mappings,
                                       const DecommissionMode* mode, int32_t timeoutSeconds,
                                       const TaskRef& task, Lindrel::Ref<DiskMapResultArray>& results,
                                       FaultRef& fault) {
  const size_t count = mappings != nullptr ? mappings->GetSize() : 0;
  const auto total = static_cast<int32_t>(count);
  const RemoveElement<DiskMapResultArray> remove = [&](size_t index, const std::string& modeText,
                                                       DiskMapResultArray& removed, FaultRef& accumulated) {
    Kiv::Xera::Host::DiskMapping* mapping = (*mappings)[index];
    auto result = Lindrel::MakeRef<Kiv::Xera::Host::DiskMapResult>();
    result->mapping = mapping;
    FaultRef own;
    RemoveOneDiskMapping(mapping, modeText, task, total, static_cast<int32_t>(index), own);
    if (own) {
      result->error = own;
      Xerasvc::MergeFault(own.Get(), accumulated);
    }
    removed.Append(result.Get());
  };
  RunRemoval<DiskMapResultArray>("Can not remove mapping: storage auto claim mode is enabled", mode,
                                 timeoutSeconds, false, count, task, remove, results, fault);
}

void DiskOperations::UnmountDiskMappingEx(const Xerasvc::DiskMappingArray* mappings,
                                          const DecommissionMode* mode, int32_t timeoutSeconds,
                                          const TaskRef& task, Lindrel::Ref<DiskMapResultArray>& results,
                                          FaultRef& fault) {
  {
    const std::lock_guard lock(provider_);
    if (!provider_.Gate().BeginDecomOperation(task, fault)) {
      return;
    }
  }
  Platform::ScopeGuard end([&]() { EndDecommission(); });
  DiskDecomTracker& tracker = provider_.DiskDecom();
  try {
    std::vector<std::string> texts;
    if (mappings != nullptr) {
      for (size_t index = 0; index < mappings->GetSize(); ++index) {
        texts.push_back(Xerasvc::SerializeSoapText(*(*mappings)[index]));
      }
    }
    const std::string modeText = EvacuationModeText(mode);
    provider_.GetLogger().Info("Retrieved data evacuation mode: %1", modeText);
    // No 10-second check and no wait for a cancelled decommission here: the unmount is one bridge call.
    const uint64_t generation = tracker.BeginRemoval();
    tracker.WatchTaskCancel(task, generation);
    if (timeoutSeconds > 0) {
      const std::lock_guard lock(provider_);
      tracker.ArmAbortTimerLocked(timeoutSeconds, generation);
    }
    tracker.ThrowDiskDecomFault();
    std::string faultText;
    std::string resultText;
    provider_.Bridge().UnmountDiskMappingEx(texts, modeText, TaskText(task), faultText, resultText);
    provider_.Config().InvalidateStorageInfo();
    ReportDiskOpResult(resultText, faultText, results, fault);
  } catch (const Quelo::MethodFault::Exception& thrown) {
    fault = thrown.GetFault();
  }
  end.Dismiss();
  EndDecommission();
  FinishProgress(task);
}

}  // namespace Plendsvc
