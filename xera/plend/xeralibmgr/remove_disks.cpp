// Taking disks and disk groups out of the storage cluster: removing a capacity disk or a whole mapping, and
// unmounting mappings with or without evacuating their data. A disk whose device is lost goes by its UUID.
// The removals hold the operation lock throughout; the unmounts take it once for the refresh and once a
// mapping, so other operations may run between mappings.

#include <algorithm>

#include "disk_mapping_plan.h"
#include "kiv/base_types.h"
#include "quelo/primitive.h"
#include "xera/storage_host_types.h"
#include "xeralib/exceptions.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {
namespace {

using Kiv::Xera::Host::DiskMapping;
using Trunctl::Lib::Xera::XeraCtlException;

// Decodes disk mappings from SOAP text, checks them against the disk groups that the library
// reports, and asks the library to remove or unmount the matching group. The removals turn a
// library exception into fault text and return no result. The two batch unmounts pass a callback
// to UnmountEach, which gathers a result per mapping and merges the faults. ValidateDiskMapping
// runs while its caller holds the operation lock, so the check and the change that follows it see
// the same groups. Removals and batch unmounts invalidate the disk cache at the end, even after a
// library error.
constexpr const char kMappingNotFoundKey[] = "kiv.plend.xeraDiskOperation.diskMappingNotFound";

// What the library knows of a lost disk, or of its group, goes by the UUID that its name carries.
void RemoveLost(Trunctl::Xera::XeraInfo& library, const Lindrel::Service::Logger& logger,
                const std::string& name, const std::string& evacuationMode) {
  const std::string uuid = XeraUuidFromName(name);
  logger.Info("Given PDL'd disk input (XERA UUID: '%1')", uuid);
  library.RemoveByUuid(uuid, evacuationMode);
}

// A mapping without a cache disk yields an empty name, which ValidateDiskMapping refuses to match.
std::string CacheNameOf(const DiskMapping& mapping) {
  return mapping.ssd ? CanonicalNameOf(*mapping.ssd) : std::string();
}

std::vector<std::string> CapacityNamesOf(const DiskMapping& mapping) {
  std::vector<std::string> names;
  if (mapping.nonSsd) {
    for (size_t index = 0; index < mapping.nonSsd->GetSize(); ++index) {
      // Entries are dereferenced as they stand, so each one in the list must be set.
      names.push_back(CanonicalNameOf(*(*mapping.nonSsd)[index]));
    }
  }
  return names;
}

// "SSD: <cache disk>, Disks: <capacity disks>", as the fault of a mapping that no group matches tells it.
std::string MappingText(const DiskMapping& mapping) {
  std::string text = "SSD: " + CacheNameOf(mapping) + ", Disks: ";
  const std::vector<std::string> names = CapacityNamesOf(mapping);
  for (size_t index = 0; index < names.size(); ++index) {
    // The separator precedes every name but the first: cache c with capacity disks a and b gives
    // "SSD: c, Disks: a, b", and a mapping without capacity disks ends right after "Disks: ".
    text += (index == 0 ? "" : ", ") + names[index];
  }
  return text;
}

Lindrel::Ref<Quelo::MethodFault> MappingNotFoundFault(const DiskMapping& mapping) {
  auto argument = Lindrel::MakeRef<Quelo::KeyAnyValue>();
  argument->key = "diskMap";
  argument->value = Lindrel::MakeRef<Quelo::Primitive<std::string>>(MappingText(mapping));
  // The message carries a key and a named argument instead of finished wording; the mapping's text
  // travels as the value of "diskMap".
  Lindrel::Ref<Quelo::LocalizableMessage> message = MakeFaultMessage(kMappingNotFoundKey);
  message->GetArg()->Append(argument.Get());
  auto fault = Lindrel::MakeRef<Quelo::Fault::InvalidArgument>();
  fault->GetFaultMessage()->Append(message.Get());
  return fault;
}

}  // namespace

bool XeraManagerImpl::ValidateDiskMapping(const DiskMapping* mapping) {
  const std::vector<std::string> names = CapacityNamesOf(*mapping);
  // A group whose cache device is lost has no cache disk name; a mapping without one names no group.
  const std::string cacheName = CacheNameOf(*mapping);
  if (names.empty() || cacheName.empty()) {
    return false;
  }
  try {
    for (const XeraDiskGroupEntry& group : GetLibrary()->QueryDiskGroups(false)) {
      // Equal counts plus every group member found among the names make the two sets equal,
      // whatever their order. With group members a, b and c, the names a, a, b pass the count but
      // fail on c, so a repeated name cannot stand in for a missing one.
      if (group.cacheDiskName != cacheName || group.capacityDisks.size() != names.size()) {
        continue;
      }
      const bool same = std::all_of(group.capacityDisks.begin(), group.capacityDisks.end(),
                                    [&](const XeraDiskGroupEntry::CapacityDisk& disk) {
                                      const std::string name =
                                          disk.name.empty() ? "xera:" + disk.xeraUuid : disk.name;
                                      // A member without a device name is compared by its UUID
                                      // form, so a group that has lost a capacity disk can still
                                      // match a mapping that names the disk that way.
                                      return std::find(names.begin(), names.end(), name) != names.end();
                                    });
      if (same) {
        return true;
      }
    }
  } catch (const XeraCtlException& error) {
    // A failed query ends in the same false as a mapping that matches nothing, so callers report
    // it as an invalid argument and only this log line tells the two apart.
    GetLogger().Error("Failed to validate disk mapping: %1", error.GetMessage());
  }
  return false;
}

void XeraManagerImpl::RemoveDisk(const std::string& disk, const std::string& evacuationMode,
                                 const std::string& taskId, int32_t total, int32_t index,
                                 std::string& faultText) {
  Lindrel::Ref<Quelo::MethodFault> fault;
  // Taken outside the try block: a lock timeout leaves the method as a thrown fault and is not
  // written to faultText. If the refresh below throws, the lock's destructor gives the lock back.
  XeraSynchronized lock(OperationLock(), GetLogger(), kOperationLockSeconds);
  RefreshDiskCache(false);
  try {
    if (!IsXeraUuidName(disk)) {
      GetLibrary()->RemoveDisk(disk, evacuationMode, DiskOpProgress{taskId, total, index});
    } else {
      // This route takes no progress record, so the task id, total and index play no part in
      // removing a lost disk.
      RemoveLost(*GetLibrary(), GetLogger(), disk, evacuationMode);
    }
  } catch (const XeraCtlException& error) {
    GetLogger().Error("Error removing XERA disks: %1", error.GetMessage());
    ConvertXeraCtlException(error, fault);
  }
  lock.Release();
  InvalidateDiskCache();
  // The outcome travels in faultText alone, which gets text only if the catch block above has set
  // a fault.
  std::string noResult;
  SerializeResultAndFault(GetLogger(), noResult, faultText, nullptr, fault.Get());
}

void XeraManagerImpl::RemoveDiskMapping(const std::string& mappingText, const std::string& evacuationMode,
                                        const std::string& taskId, int32_t total, int32_t index,
                                        std::string& faultText) {
  // Decoding comes before the lock, so text of the wrong type stops the call before the lock or
  // the library is touched.
  const Lindrel::Ref<DiskMapping> mapping = DecodeDiskMapping(mappingText);
  Lindrel::Ref<Quelo::MethodFault> fault;
  XeraSynchronized lock(OperationLock(), GetLogger(), kOperationLockSeconds);
  RefreshDiskCache(false);
  LogDiskMapping(GetLogger(), mapping.Get(), 0);
  const std::string cacheName = CacheNameOf(*mapping);
  // A lost cache disk has to branch off before validation, which matches on the group's cache disk
  // name and would find none for it.
  if (!IsXeraUuidName(cacheName)) {
    try {
      if (ValidateDiskMapping(mapping.Get())) {
        GetLibrary()->RemoveDiskGroup(cacheName, evacuationMode, DiskOpProgress{taskId, total, index});
      } else {
        GetLogger().Error("Failed to validate existing disk mapping: %1", MappingText(*mapping));
        // No exception is involved here, so the fault is built by hand; it then takes the same way
        // out as a converted library error.
        fault = MappingNotFoundFault(*mapping);
      }
    } catch (const XeraCtlException& error) {
      GetLogger().Error("Error removing XERA disk mapping: %1", error.GetMessage());
      ConvertXeraCtlException(error, fault);
    }
  } else {
    try {
      RemoveLost(*GetLibrary(), GetLogger(), cacheName, evacuationMode);
    } catch (const XeraCtlException& error) {
      GetLogger().Error("Error removing PDL'd XERA disk mapping: %1", error.GetMessage());
      ConvertXeraCtlException(error, fault);
    }
  }
  lock.Release();
  InvalidateDiskCache();
  std::string noResult;
  SerializeResultAndFault(GetLogger(), noResult, faultText, nullptr, fault.Get());
}

void XeraManagerImpl::UnmountExistingDiskMapping(DiskMapping* mapping, const std::string& /*passThrough*/,
                                                 Lindrel::Ref<Quelo::MethodFault>& fault) {
  XeraSynchronized lock(OperationLock(), GetLogger(), kOperationLockSeconds);
  try {
    // The fault parameter is written only on failure, so the caller must pass in an empty one to
    // tell success from failure.
    if (!ValidateDiskMapping(mapping)) {
      GetLogger().Info("Failed to validate existing disk mapping:");
      fault = Lindrel::MakeRef<Quelo::Fault::InvalidArgument>();
    } else {
      LogDiskMapping(GetLogger(), mapping, 0);
      // The name cannot be empty here, because validation succeeds only for a mapping that has a
      // cache disk name.
      GetLibrary()->UnmountDiskGroup(CacheNameOf(*mapping), true);
    }
  } catch (const XeraCtlException& error) {
    GetLogger().Error("Error unmounting XERA disk mapping: %1", error.GetMessage());
    ConvertXeraCtlException(error, fault);
  }
  lock.Release();
}

void XeraManagerImpl::UnmountFoundDiskMapping(DiskMapping* mapping, const std::string& evacuationMode,
                                              const std::string& taskId, int32_t total, int32_t index,
                                              Lindrel::Ref<Quelo::MethodFault>& fault) {
  XeraSynchronized lock(OperationLock(), GetLogger(), kOperationLockSeconds);
  try {
    // The check is repeated for each mapping under the same hold of the lock as the unmount. The
    // groups may have changed since the batch began, as the lock is free between mappings.
    if (!ValidateDiskMapping(mapping)) {
      GetLogger().Info("Failed to find disk mapping");
      fault = Lindrel::MakeRef<Quelo::Fault::InvalidArgument>();
    } else {
      LogDiskMapping(GetLogger(), mapping, 0);
      GetLibrary()->EvacuateAndUnmountDiskGroup(CacheNameOf(*mapping), evacuationMode,
                                                DiskOpProgress{taskId, total, index});
    }
  } catch (const XeraCtlException& error) {
    GetLogger().Error("Error unmounting XERA disk mapping: %1", error.GetMessage());
    ConvertXeraCtlException(error, fault);
  }
  lock.Release();
}

void XeraManagerImpl::UnmountDiskMapping(const std::vector<std::string>& mappingTexts,
                                         const std::string& passThrough, std::string& faultText,
                                         std::string& resultText) {
  UnmountEach(mappingTexts, faultText, resultText,
              [&](DiskMapping* mapping, size_t /*position*/, Lindrel::Ref<Quelo::MethodFault>& fault) {
                UnmountExistingDiskMapping(mapping, passThrough, fault);
              });
}

void XeraManagerImpl::UnmountDiskMappingEx(const std::vector<std::string>& mappingTexts,
                                           const std::string& evacuationMode, const std::string& taskId,
                                           std::string& faultText, std::string& resultText) {
  // Positions count from zero: a batch of three reports total 3 with indexes 0, 1 and 2.
  const auto total = static_cast<int32_t>(mappingTexts.size());
  UnmountEach(mappingTexts, faultText, resultText,
              [&](DiskMapping* mapping, size_t position, Lindrel::Ref<Quelo::MethodFault>& fault) {
                UnmountFoundDiskMapping(mapping, evacuationMode, taskId, total,
                                        static_cast<int32_t>(position), fault);
              });
}

void XeraManagerImpl::UnmountEach(const std::vector<std::string>& mappingTexts, std::string& faultText,
                                  std::string& resultText, const UnmountOne& unmount) {
  std::vector<Lindrel::Ref<DiskMapping>> mappings;
  for (const std::string& text : mappingTexts) {
    // The whole batch is decoded before anything is unmounted, so a text of the wrong type cannot
    // stop the work halfway.
    mappings.push_back(DecodeDiskMapping(text));
  }
  auto results = Lindrel::MakeRef<DiskMapResultArray>();
  Lindrel::Ref<Quelo::MethodFault> fault;
  try {
    XeraSynchronized lock(OperationLock(), GetLogger(), kOperationLockSeconds);
    RefreshDiskCache(false);
    // The callback takes this same lock, which is not re-entrant. Still holding it here would make
    // every unmount throw instead of run.
    lock.Release();
    for (size_t position = 0; position < mappings.size(); ++position) {
      auto result = Lindrel::MakeRef<Kiv::Xera::Host::DiskMapResult>();
      // A fresh fault for each mapping keeps one failure from being recorded against the next
      // mapping.
      Lindrel::Ref<Quelo::MethodFault> own;
      unmount(mappings[position].Get(), position, own);
      result->mapping = mappings[position];
      if (own) {
        result->error = own;
        // A failed mapping does not end the loop. If only the second of three fails, there are
        // three results, the second carries the error, and the overall fault is that same error.
        MergeFault(own.Get(), fault);
      }
      results->Append(result.Get());
    }
  } catch (const Quelo::MethodFault::Exception& thrown) {
    // A thrown method fault does end the loop. It replaces whatever was merged so far; results
    // already appended are kept, while the mapping in progress and those after it get none.
    fault = thrown.GetFault();
    GetLogger().Error("UnmountDiskMapping failed with exception: %1", thrown.GetMessage());
  }
  InvalidateDiskCache();
  // Result and fault may both be written, so a caller has to look at the single results to learn
  // which mappings failed.
  SerializeResultAndFault(GetLogger(), resultText, faultText, results.Get(), fault.Get());
}

}  // namespace Xerasvc
