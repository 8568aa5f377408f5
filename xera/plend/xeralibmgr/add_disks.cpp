// Claiming disks: the disks a caller names, or every eligible one. The operation lock covers only the cache
// refresh and selection; the mappings are computed without it, and the initialisation takes it per mapping.

#include "base/scope_guard.h"
#include "disk_mapping_plan.h"
#include "kiv/base_types.h"
#include "xera/storage_host_types.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

// Plans disk mappings and hands them to the initialisation, for named disks or for the eligible
// ones found in the cache. The planner gets its data through the callbacks of GetMappingSources,
// which read the library, the host agent and the disk cache; the cache must therefore be refreshed
// before planning. Method faults thrown while claiming are caught and serialised together with the
// results, so they reach the caller as text. A plan that reports an exceeded limit initialises
// nothing.
void XeraManagerImpl::AddDisks(const std::vector<std::string>& diskTexts, const std::string& taskId,
                               std::string& faultText, std::string& resultText) {
  auto given = Lindrel::MakeRef<DiskArray>();
  for (const std::string& text : diskTexts) {
    given->Append(DecodeScsiDisk(text).Get());
  }

  Lindrel::Ref<DiskMapResultArray> results;
  Lindrel::Ref<Quelo::MethodFault> fault;
  try {
    XeraSynchronized lock(OperationLock(), GetLogger(), kOperationLockSeconds);
    RefreshDiskCache(true);
    lock.Release();

    DiskMappingPlanner planner(GetLogger(), GetMappingSources());
    const ClaimPlan plan = planner.PlanAddDisks(*given);
    if (plan.exceededFault) {
      fault = plan.exceededFault;
    } else {
      InitializeDisksWithMappings(plan.mappings.Get(), taskId, results, fault);
    }
    InvalidateDiskCache();
    GetLogger().Info("DONE");
  } catch (const Quelo::MethodFault::Exception& thrown) {
    GetLogger().Info("Got fault %1", thrown.GetMessage());
    fault = thrown.GetFault();
  }
  SerializeResultAndFault(GetLogger(), resultText, faultText, results.Get(), fault.Get());
}

// Differs from AddDisks in taking its candidates from the cache, and in accepting a cache that is
// still valid instead of forcing a refresh.
void XeraManagerImpl::AutoClaimDisks(const std::string& taskId, std::string& faultText,
                                     std::string& resultText) {
  Lindrel::Ref<DiskMapResultArray> results;
  Lindrel::Ref<Quelo::MethodFault> fault;
  try {
    // Both conditions are switched on: the state must be eligible and no reason for ineligibility
    // may be recorded.
    DiskQueryFilter unclaimed;
    unclaimed.useState = true;
    unclaimed.state = static_cast<int32_t>(Trunctl::Xera::DiskState::kEligible);
    unclaimed.useReason = true;
    unclaimed.reason = static_cast<int32_t>(Trunctl::Xera::IneligibleReason::kNone);
    XeraSynchronized lock(OperationLock(), GetLogger(), kOperationLockSeconds);
    // Every disk: no names selects them all.
    const std::vector<XeraDiskEntry> entries = SelectCacheEntries({}, unclaimed, true);
    // Selection returned copies, so planning can go on without the operation lock.
    lock.Release();

    DiskMappingPlanner planner(GetLogger(), GetMappingSources());
    const Lindrel::Ref<DiskArray> eligible = planner.DisksOfEntries(entries);
    GetLogger().Info("Queried %1 eligible disks to be added to XERA", eligible->GetSize());
    // With no eligible disk, or no mapping planned from them, results and fault both stay null and
    // are serialised that way.
    if (eligible->GetSize() > 0) {
      const Lindrel::Ref<DiskMappingArray> mappings = planner.PlanAutoClaim(*eligible);
      if (mappings->GetSize() > 0) {
        InitializeDisksWithMappings(mappings.Get(), taskId, results, fault);
      }
    }
  } catch (const Quelo::MethodFault::Exception& thrown) {
    GetLogger().Info("Got fault %1", thrown.GetMessage());
    fault = thrown.GetFault();
  }
  GetLogger().Info("DONE");
  InvalidateDiskCache();
  SerializeResultAndFault(GetLogger(), resultText, faultText, results.Get(), fault.Get());
}

// The callbacks capture this object, so a planner holding them must not outlive it.
MappingSources XeraManagerImpl::GetMappingSources() {
  MappingSources sources;
  sources.diskGroups = [this]() { return GetLibrary()->QueryDiskGroups(true); };
  sources.agentDisks = [this]() {
    // The host agent may call back into the provider, which may want this object's lock.
    const bool held = IsLocked();
    if (held) {
      Unlock();
    }
    // Takes the lock back on return and on a throw alike, so the caller finds it as it was.
    // Without a lock held at the start, nothing is taken.
    Platform::ScopeGuard relock([&]() noexcept {
      if (held) {
        Lock();
      }
    });
    Lindrel::Ref<DiskArray> disks;
    GetDisksFromPlend(disks);
    return disks;
  };
  // Passes no refresh, so the planner sees the cache as the refresh before planning left it.
  sources.cacheEntries = [this](const std::vector<std::string>& names, const DiskQueryFilter& filter) {
    return SelectCacheEntries(names, filter, false);
  };
  return sources;
}

}  // namespace Xerasvc
