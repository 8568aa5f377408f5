// Initialising disk mappings: each is checked, formatted (or restamped, when its cache disk's device was
// lost and came back) and reported with the new state of its disks.

#include <algorithm>

#include "base/scope_guard.h"
#include "kiv/base_types.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

using Kiv::Xera::Host::DiskMapping;
using Kiv::Xera::Host::DiskMapResult;
using Lindrel::Ref;
using Lindrel::Service::LogLevel;

namespace {

std::string CanonicalName(const Kiv::Host::ScsiDisk* disk) {
  return disk != nullptr ? disk->canonicalName.value_or("") : std::string();
}

std::vector<std::string> CapacityDiskNames(const DiskMapping* mapping) {
  std::vector<std::string> names;
  if (mapping->nonSsd != nullptr) {
    for (size_t i = 0; i < mapping->nonSsd->GetSize(); ++i) {
      names.push_back(CanonicalName(mapping->nonSsd->Get(i)));
    }
  }
  return names;
}

// The first name that the sorted list holds twice, or null.
const std::string* FirstDuplicate(const std::vector<std::string>& sorted) {
  const auto found = std::adjacent_find(sorted.begin(), sorted.end());
  return found == sorted.end() ? nullptr : &*found;
}

template <typename Fault>
Ref<Quelo::MethodFault> DiskFault(const Lindrel::Optional<std::string>& device = {}) {
  Ref<Fault> fault = Lindrel::MakeRef<Fault>();
  fault->device = device;
  return fault;
}

}  // namespace

void XeraManagerImpl::InitializeDisks(const std::vector<std::string>& mappingTexts, const std::string& taskId,
                                      std::string& faultText, std::string& resultText) {
  Ref<DiskMappingArray> mappings = Lindrel::MakeRef<DiskMappingArray>();
  for (const std::string& text : mappingTexts) {
    mappings->Append(DecodeDiskMapping(text));
  }
  Ref<DiskMapResultArray> results;
  Ref<Quelo::MethodFault> fault;
  // Disks may have changed whichever way the work ends, so the cache is read again next time.
  Platform::ScopeGuard invalidate([this]() noexcept { InvalidateDiskCache(); });
  try {
    {
      XeraSynchronized guard(operationLock_, *logger_, kOperationLockSeconds);
      RefreshDiskCache(false);
      guard.Release();
    }
    InitializeDisksWithMappings(mappings, taskId, results, fault);
  } catch (const Quelo::MethodFault::Exception& thrown) {
    logger_->Info("Got fault %1", thrown.GetMessage());
    fault = thrown.GetFault();
  }
  invalidate.Dismiss();
  InvalidateDiskCache();
  SerializeResultAndFault(*logger_, resultText, faultText, results, fault);
}

void XeraManagerImpl::InitializeDisksWithMappings(const DiskMappingArray* mappings, const std::string& taskId,
                                                  Ref<DiskMapResultArray>& results,
                                                  Ref<Quelo::MethodFault>& fault) {
  results = Lindrel::MakeRef<DiskMapResultArray>();
  fault.Reset();
  try {
    CheckDiskUniqueness(mappings);
  } catch (const Quelo::MethodFault::Exception& thrown) {
    fault = thrown.GetFault();
    return;
  }
  const size_t count = mappings->GetSize();
  for (size_t i = 0; i < count; ++i) {
    Ref<DiskMapResult> result = Lindrel::MakeRef<DiskMapResult>();
    try {
      FormatDisks(mappings->Get(i), taskId, static_cast<int32_t>(count), static_cast<int32_t>(i), result);
    } catch (const Quelo::MethodFault::Exception& thrown) {
      // The mapping under way gets no result; the ones before keep theirs.
      fault = thrown.GetFault();
      return;
    }
    results->Append(result);
    if (result->error != nullptr) {
      MergeFault(result->error, fault);
    }
  }
}

void XeraManagerImpl::CheckDiskUniqueness(const DiskMappingArray* mappings) {
  std::vector<std::string> names;
  for (size_t i = 0; mappings != nullptr && i < mappings->GetSize(); ++i) {
    CollectMappingDiskNames(mappings->Get(i), names);
  }
  if (names.size() > 1) {
    if (const std::string* duplicate = FirstDuplicate(names)) {
      logger_->Error("Error checking disk uniqueness, duplicate disks found in mappings: %1", *duplicate);
      DiskFault<Kiv::Fault::DuplicateDisks>(*duplicate)->Throw();
    }
    return;
  }
  logger_->Error("Error checking disks (only found %1): insufficient disks in given mappings", names.size());
  DiskFault<Kiv::Fault::InsufficientDisks>()->Throw();
}

void XeraManagerImpl::CheckDisksForMapping(DiskMapping* mapping, DiskMapResult* result) {
  Ref<DiskResultArray> diskResults = Lindrel::MakeRef<DiskResultArray>();
  Ref<Quelo::MethodFault> error;
  std::vector<std::string> names;
  CollectMappingDiskNames(mapping, names);
  // Each check runs only while the ones before it passed.
  const auto check = [&] {
    if (names.empty()) {
      logger_->Error("Given invalid empty mapping");
      error = DiskFault<Kiv::Fault::InsufficientDisks>();
      return;
    }
    logger_->Info("Checking %1 disks for uniqueness", names.size());
    if (const std::string* duplicate = FirstDuplicate(names)) {
      logger_->Error("Duplicate disks found in mapping: %1", *duplicate);
      error = DiskFault<Kiv::Fault::DuplicateDisks>(*duplicate);
      logger_->Info("Done checking disk uniqueness: %1", "FAIL");
      return;
    }
    logger_->Info("Done checking disk uniqueness: %1", "OK");
    if (mapping->nonSsd == nullptr || mapping->nonSsd->GetSize() == 0) {
      logger_->Error("Error checking disk count: insufficient non-SSD disks in mapping");
      error = DiskFault<Kiv::Fault::InsufficientDisks>();
      return;
    }
    if (mapping->ssd == nullptr || !mapping->ssd->ssd.value_or(false)) {
      LogOptional(*logger_, LogLevel::kError,
                  "Error with SSD: invalid SSD in mapping (disk is not an SSD): %1",
                  mapping->ssd != nullptr ? mapping->ssd->canonicalName : Lindrel::Optional<std::string>());
      error = Lindrel::MakeRef<Quelo::Fault::InvalidArgument>();
      logger_->Info("Done checking disk types: %1", "FAIL");
      return;
    }
    logger_->Info("Done checking disk types: %1", "OK");
    const std::vector<XeraDiskEntry> entries = SelectCacheEntries(names, DiskQueryFilter{}, false);
    MarshalTrunctlDiskResults(*logger_, nullptr, entries, diskResults, false);
    for (size_t i = 0; i < diskResults->GetSize(); ++i) {
      const Kiv::Xera::Host::DiskResult* disk = diskResults->Get(i);
      if (disk->state == Kiv::Xera::Host::DiskResult::STATE_INELIGIBLE && disk->error != nullptr) {
        logger_->Error("Found ineligible disk in mapping: %1", CanonicalName(disk->disk));
        error = disk->error;
        logger_->Info("Done checking for ineligible disks: %1", "FAIL");
        return;
      }
    }
    logger_->Info("Done checking for ineligible disks: %1", "OK");
  };
  check();
  result->mapping = mapping;
  result->diskResult = diskResults;
  result->error = error;
}

void XeraManagerImpl::FormatDisks(DiskMapping* mapping, const std::string& taskId, int32_t total,
                                  int32_t index, DiskMapResult* result) {
  CheckDisksForMapping(mapping, result);
  if (result->error != nullptr) {
    logger_->Error("Given mapping is invalid: %1", result->error->ToString());
    return;
  }
  const std::string cacheDisk = CanonicalName(mapping->ssd);
  const std::vector<std::string> capacityDisks = CapacityDiskNames(mapping);
  const std::vector<XeraDiskEntry> cacheEntries = SelectCacheEntries({cacheDisk}, DiskQueryFilter{}, false);
  try {
    const bool deviceOff = cacheEntries.size() == 1 &&
                           cacheEntries.front().reason == Trunctl::Xera::IneligibleReason::kDeviceOff;
    if (IsXeraUuidName(cacheDisk) || deviceOff) {
      RestampDisks(cacheDisk, capacityDisks, taskId, total, index);
    } else {
      FormatDiskMapping(cacheDisk, capacityDisks, taskId, total, index);
    }
  } catch (const Trunctl::Lib::Xera::XeraCtlException& failure) {
    logger_->Error("Error formatting XERA disks: %1", failure.GetMessage());
    ConvertXeraCtlException(failure, result->error);
  }

  // The disks' state now, read from the library itself: the cache still holds what it saw before the
  // format, and is left for the calling operation to invalidate.
  std::vector<std::string> names;
  CollectMappingDiskNames(mapping, names);
  std::vector<XeraDiskEntry> entries;
  {
    XeraSynchronized guard(operationLock_, *logger_, kOperationLockSeconds);
    try {
      entries = GetLibrary()->QueryDisks(names, true);
    } catch (const Trunctl::Lib::Xera::XeraCtlException& failure) {
      logger_->Error("Failed to query the disks of the mapping: %1", failure.GetMessage());
    }
    guard.Release();
  }
  Ref<DiskResultArray> diskResults;
  MarshalTrunctlDiskResults(*logger_, nullptr, entries, diskResults, false);
  result->diskResult = diskResults;
}

void XeraManagerImpl::FormatDiskMapping(const std::string& cacheDisk,
                                        const std::vector<std::string>& capacityDisks,
                                        const std::string& taskId, int32_t total, int32_t index) {
  XeraSynchronized guard(operationLock_, *logger_, kOperationLockSeconds);
  GetLibrary()->InitializeDiskGroup(cacheDisk, capacityDisks, DiskOpProgress{taskId, total, index});
  guard.Release();
}

void XeraManagerImpl::RestampDisks(const std::string& cacheDisk,
                                   const std::vector<std::string>& capacityDisks, const std::string& taskId,
                                   int32_t total, int32_t index) {
  logger_->Info("Restamping disks %1", cacheDisk);
  XeraSynchronized guard(operationLock_, *logger_, kOperationLockSeconds);
  const DiskOpProgress progress{taskId, total, index};
  if (!IsXeraUuidName(cacheDisk)) {
    GetLibrary()->RestampDisks(cacheDisk, capacityDisks);
    GetLibrary()->CompleteRestamp(cacheDisk, progress, false);
  } else {
    logger_->Info("UUID input %1", cacheDisk);
    const std::string uuid = XeraUuidFromName(cacheDisk);
    logger_->Info("Given PDL'd disk input (XERA UUID: '%1')", uuid);
    try {
      GetLibrary()->RestampLostDiskGroup(uuid, progress);
    } catch (const Trunctl::Lib::Xera::XeraCtlException& failure) {
      logger_->Error("Error restamping PDL'd XERA disk mapping: %1", failure.GetMessage());
      throw;
    }
  }
  guard.Release();
}

}  // namespace Xerasvc
