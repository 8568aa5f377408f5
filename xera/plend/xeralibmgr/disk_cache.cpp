// The bridge's cache of the library's disks, the selection of its entries, and the per-disk results that
// pair an entry with the host agent's record of the disk.

#include <algorithm>
#include <exception>
#include <mutex>

#include "kiv/base_types.h"
#include "xeraplend/plend_connection.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {

using Lindrel::Ref;
using Lindrel::Service::Logger;
using Trunctl::Xera::DiskState;
using Trunctl::Xera::IneligibleReason;

namespace {

// Keeps a mutex-guarded copy of the library's disk list and turns selected entries into disk
// results for callers. A query refreshes the cache if it is not valid, copies the matching entries
// out, and then pairs each with the host agent's record of the same name. The mutex is released
// before that pairing, because it may have to ask the host agent for its disks. Entries marked
// absent have a record built from their UUID instead.
constexpr const char kDiskIs4KMessage[] = "kiv.hosts.xeraDiskOperation.diskIs4K";

// Serves fault types that have a device field, and returns them as the common base so that one
// switch can yield different faults.
template <typename Fault>
Ref<Quelo::MethodFault> DeviceFault(const std::string& device) {
  Ref<Fault> fault = Lindrel::MakeRef<Fault>();
  fault->device = device;
  return fault;
}

[[noreturn]] void ThrowSystemError(const std::string& reason) {
  Ref<Quelo::Fault::SystemError> fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
  fault->reason = reason;
  fault->Throw();
}

}  // namespace

// The cache

void XeraManagerImpl::RefreshDiskCacheLocked(bool force) {
  // The caller must hold cacheMutex_. A valid cache is kept unless force is set, which is how a
  // caller gets fresh data even though nothing has invalidated the cache.
  if (cacheValid_ && !force) {
    logger_->Info("Disk cache is valid, no need to refresh.");
    return;
  }
  if (force) {
    logger_->Verbose("Request to force refreshing disk cache.");
  }
  // Emptied and marked invalid before the query, so a failure cannot leave old entries that look
  // current. The next unforced refresh then asks the library again.
  diskCache_.clear();
  cacheValid_ = false;
  try {
    diskCache_ = GetLibrary()->QueryDisks({}, true);
    cacheValid_ = true;
  } catch (const Trunctl::Lib::Xera::XeraCtlException& failure) {
    // A library control failure ends here: the caller sees an empty cache that is still marked
    // invalid, not an exception. Other exceptions go on to the caller.
    diskCache_.clear();
    logger_->Error("Failed to refresh XERA disk cache %1", failure.GetMessage());
  } catch (...) {
    diskCache_.clear();
    throw;
  }
}

void XeraManagerImpl::RefreshDiskCache(bool force) {
  const std::lock_guard lock(*cacheMutex_);
  RefreshDiskCacheLocked(force);
}

// Drops the mark but not the entries. A selection without refresh still reads the old ones until
// the next refresh replaces them.
void XeraManagerImpl::InvalidateDiskCache() {
  const std::lock_guard lock(*cacheMutex_);
  cacheValid_ = false;
}

// Refresh and selection happen under one hold of the mutex, so no other thread can change the
// cache between them. That is why the Locked form is called here. The entries are returned as
// copies and stay usable after the mutex is released.
std::vector<XeraDiskEntry> XeraManagerImpl::SelectCacheEntries(const std::vector<std::string>& names,
                                                               const DiskQueryFilter& filter, bool refresh) {
  std::vector<XeraDiskEntry> selected;
  const std::lock_guard lock(*cacheMutex_);
  if (refresh) {
    RefreshDiskCacheLocked(false);
  }
  LimitQueryDisksForXera(*logger_, names, filter, diskCache_, selected);
  return selected;
}

void LimitQueryDisksForXera(const Logger& /*logger*/, const std::vector<std::string>& names,
                            const DiskQueryFilter& filter, const std::vector<XeraDiskEntry>& cache,
                            std::vector<XeraDiskEntry>& out) {
  // Walks the cache, not the names: results come in cache order, a name given twice does not
  // repeat its entry, and a name the cache lacks is passed over silently. Matches are appended to
  // whatever the output already holds.
  for (const XeraDiskEntry& entry : cache) {
    const bool named = names.empty() || std::find(names.begin(), names.end(), entry.name) != names.end();
    if (named && filter.Passes(entry)) {
      out.push_back(entry);
    }
  }
}

// The disk query

void XeraManagerImpl::QueryDisksForXera(const std::vector<std::string>& names, const DiskArray* disks,
                                        std::string& faultText, std::string& resultText) {
  const std::vector<XeraDiskEntry> entries = SelectCacheEntries(names, DiskQueryFilter{}, true);
  try {
    Ref<DiskResultArray> results;
    // The last argument keeps capacity flash reported as SSD, so the marshalling leaves that flag
    // as the host agent gave it.
    MarshalTrunctlDiskResults(*logger_, disks, entries, results, true);
    SerializeResultAndFault(*logger_, resultText, faultText, results, nullptr);
  } catch (const Quelo::Fault::SystemError::Exception& failure) {
    logger_->Warning("Cannot marshal DiskResult due to %1", failure.GetFault()->reason);
  }
}

// Disk results

void MarshalTrunctlDiskResults(const Logger& logger, const DiskArray* disks,
                               const std::vector<XeraDiskEntry>& entries, Ref<DiskResultArray>& out,
                               bool reportCapacityFlashAsSsd) {
  // Holds the fetched array for the whole function, since the loop below works through a plain
  // pointer to it.
  Ref<DiskArray> fetched;
  if (disks == nullptr) {
    logger.Warning("Get disks from Plend. Note it should not be called with lock held");
    GetDisksFromPlend(fetched);
    disks = fetched;
  }
  Ref<DiskResultArray> results = Lindrel::MakeRef<DiskResultArray>();
  for (const XeraDiskEntry& entry : entries) {
    Ref<Kiv::Xera::Host::DiskResult> result =
        MarshalTrunctlDiskResult(entry, disks, reportCapacityFlashAsSsd);
    // One entry without a usable record does not fail the query, so there can be fewer results
    // than entries.
    if (result == nullptr) {
      logger.Warning("%1: Failed to marshal disk: %2", "MarshalTrunctlDiskResults", entry.name);
      continue;
    }
    results->Append(result);
  }
  // Assigned last, so a throw while fetching the disks leaves the caller's reference as it was.
  out = results;
}

// Returns null in two cases: a present disk that the host agent does not list, and an absent disk
// without a UUID from which to build a record.
Ref<Kiv::Xera::Host::DiskResult> MarshalTrunctlDiskResult(const XeraDiskEntry& entry, const DiskArray* disks,
                                                          bool reportCapacityFlashAsSsd) {
  Ref<Kiv::Host::ScsiDisk> copy;
  if (!entry.absent) {
    const Kiv::Host::ScsiDisk* disk = FindDiskByName(disks, entry.name);
    if (disk == nullptr) {
      return nullptr;
    }
    // The changes below are made on a copy, so the caller's disk array keeps its own values.
    copy = TrimDiskCopy(*disk);
  } else if (!entry.xeraUuid.empty()) {
    copy = TrimDiskCopy(*MakeAbsentDisk(entry.xeraUuid, entry.isSsd));
  } else {
    return nullptr;
  }
  if (entry.capacityFlash && !reportCapacityFlashAsSsd) {
    copy->ssd = false;
  }
  // The list is replaced, not extended: an absent disk that is also off loses the error state set
  // by MakeAbsentDisk and reports just the off state.
  if (entry.reason == IneligibleReason::kDeviceOff) {
    copy->operationalState = Lindrel::MakeRef<Quelo::Array<std::string>>();
    copy->operationalState->Append(Kiv::Host::ScsiLun::STATE_OFF);
  }
  Ref<Kiv::Xera::Host::DiskResult> result = Lindrel::MakeRef<Kiv::Xera::Host::DiskResult>();
  result->disk = copy;
  result->xeraUuid = entry.xeraUuid;
  result->state = DiskStateText(entry.state);
  // The XERA details are attached for disks in use; for other states the UUID appears in the
  // result alone.
  if (result->state == Kiv::Xera::Host::DiskResult::STATE_INUSE) {
    copy->xeraDiskInfo = Lindrel::MakeRef<Kiv::Xera::Host::XeraDiskInfo>();
    copy->xeraDiskInfo->xeraUuid = entry.xeraUuid;
    copy->xeraDiskInfo->formatVersion = entry.formatVersion;
  }
  result->error = IneligibilityFault(entry);
  return result;
}

// Returns the first match, as a pointer the caller does not own: it must not be used after the
// disk has been released. A null array, null elements and disks without a canonical name count as
// no match.
Kiv::Host::ScsiDisk* FindDiskByName(const DiskArray* disks, std::string_view name) {
  if (disks == nullptr) {
    return nullptr;
  }
  for (size_t i = 0; i < disks->GetSize(); ++i) {
    Kiv::Host::ScsiDisk* disk = disks->Get(i);
    if (disk != nullptr && disk->canonicalName.has_value() && *disk->canonicalName == name) {
      return disk;
    }
  }
  return nullptr;
}

// Builds the record from the UUID and the SSD flag alone. For the UUID "52ab" the display name is
// "Absent Xera Disk (Xera UUID:52ab)", and the capacity object is present but not filled in.
Ref<Kiv::Host::ScsiDisk> MakeAbsentDisk(const std::string& xeraUuid, bool ssd) {
  Ref<Kiv::Host::ScsiDisk> disk = Lindrel::MakeRef<Kiv::Host::ScsiDisk>();
  disk->deviceName = "unknown";
  disk->deviceType = "unknown";
  disk->uuid = xeraUuid;
  disk->canonicalName = std::string(Trunctl::Xera::kLostDiskPrefix) + xeraUuid;
  disk->displayName = "Absent Xera Disk (Xera UUID:" + xeraUuid + ")";
  disk->lunType = Kiv::Host::ScsiLun::SCSILUNTYPE_UNKNOWN;
  disk->GetOperationalState()->Append(Kiv::Host::ScsiLun::STATE_ERROR);
  disk->capacity = Lindrel::MakeRef<Kiv::Host::DiskDimensions::Lba>();
  disk->ssd = ssd;
  return disk;
}

// Clones the record first and then clears three descriptive fields on the clone, so the source
// disk keeps them.
Ref<Kiv::Host::ScsiDisk> TrimDiskCopy(const Kiv::Host::ScsiDisk& disk) {
  Ref<Kiv::Host::ScsiDisk> copy(static_cast<Kiv::Host::ScsiDisk*>(disk._Clone()));
  copy->durableName.Reset();
  copy->alternateName.Reset();
  copy->inquiryData.reset();
  return copy;
}

std::string DiskStateText(DiskState state) {
  switch (state) {
    case DiskState::kEligible:
      return Kiv::Xera::Host::DiskResult::STATE_ELIGIBLE;
    case DiskState::kInUse:
      return Kiv::Xera::Host::DiskResult::STATE_INUSE;
    // A state other than eligible or in use, including one added later, is reported as ineligible.
    default:
      return Kiv::Xera::Host::DiskResult::STATE_INELIGIBLE;
  }
}

// Null means that the result carries no error. A boot disk reports the same fault as a partitioned
// one. A disk that is off has no case here; MarshalTrunctlDiskResult shows it through the
// operational state instead.
Ref<Quelo::MethodFault> IneligibilityFault(const XeraDiskEntry& entry) {
  switch (entry.reason) {
    case IneligibleReason::kNotLocal:
      return DeviceFault<Kiv::Fault::DiskIsNonLocal>(entry.name);
    case IneligibleReason::kHasPartitions:
    case IneligibleReason::kBootDisk:
      return DeviceFault<Kiv::Fault::DiskHasPartitions>(entry.name);
    case IneligibleReason::kUsb:
      return DeviceFault<Kiv::Fault::DiskIsUSB>(entry.name);
    case IneligibleReason::kTooSmall:
      return DeviceFault<Kiv::Fault::DiskTooSmall>(entry.name);
    case IneligibleReason::kNative4K: {
      // This fault type is general, so a message key says what is wrong, where the other cases
      // name the device.
      Ref<Kiv::Fault::XeraFault> fault = Lindrel::MakeRef<Kiv::Fault::XeraFault>();
      fault->GetFaultMessage()->Append(MakeFaultMessage(kDiskIs4KMessage));
      return fault;
    }
    default:
      return nullptr;
  }
}

// The host agent's disks

void GetDisksFromPlend(Ref<DiskArray>& out) {
  const auto logFailure = [](const std::string& text) {
    Util::XeraUtil::GetLogger()->Warning("[%1] Failed to get storage device info: %2", "GetDisksFromPlend",
                                         text);
  };
  try {
    Ref<Kiv::Host::StorageDeviceInfo> info;
    XeraMgmt::PlendConnection::GetInstance()->GetStorageSystem()->GetStorageDeviceInfo(info);
    out = ScsiDisksFromDeviceInfo(info);
  } catch (const Quelo::MethodFault::Exception& failure) {
    logFailure(failure.GetFault()->ToString());
    throw;
  } catch (const std::exception& failure) {
    logFailure(failure.what());
    ThrowSystemError(failure.what());
  }
}

Ref<DiskArray> ScsiDisksFromDeviceInfo(const Kiv::Host::StorageDeviceInfo* info) {
  Ref<DiskArray> disks = Lindrel::MakeRef<DiskArray>();
  if (info == nullptr || info->scsiLun == nullptr) {
    return disks;
  }
  for (size_t i = 0; i < info->scsiLun->GetSize(); ++i) {
    // The cast yields null for a null element and for a LUN that is not a disk, so both are left
    // out and the order of the rest is kept. Missing device information gives an empty array,
    // never null.
    if (auto* disk = dynamic_cast<Kiv::Host::ScsiDisk*>(info->scsiLun->Get(i))) {
      disks->Append(disk);
    }
  }
  return disks;
}

// Appends to the given list and then sorts the whole of it, including names that were there
// before; duplicates stay. An SSD "c" with capacity disks "b" and "a" gives a, b, c, so the result
// does not show which one was the SSD. Disks without a canonical name are skipped, and the mapping
// itself must not be null.
void CollectMappingDiskNames(const Kiv::Xera::Host::DiskMapping* mapping, std::vector<std::string>& names) {
  if (mapping->ssd != nullptr && !mapping->ssd->canonicalName.value_or("").empty()) {
    names.push_back(*mapping->ssd->canonicalName);
  }
  if (mapping->nonSsd != nullptr) {
    for (size_t i = 0; i < mapping->nonSsd->GetSize(); ++i) {
      const Kiv::Host::ScsiDisk* disk = mapping->nonSsd->Get(i);
      if (disk != nullptr && !disk->canonicalName.value_or("").empty()) {
        names.push_back(*disk->canonicalName);
      }
    }
  }
  std::sort(names.begin(), names.end());
}

}  // namespace Xerasvc
