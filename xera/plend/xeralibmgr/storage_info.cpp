// What the bridge tells of the host's storage without changing it: the disk mappings with their mount state,
// the library's disk groups, the encryption information and the cluster part of the configuration; and the
// two library steps that change it on the provider's behalf, the auto-mount and the encryption state sync.
// Only the auto-mount takes the operation lock.

#include "disk_mapping_plan.h"
#include "kiv/base_types.h"
#include "xera/storage_host_types.h"
#include "xeralib/exceptions.h"
#include "xeraplend/xera_lib_manager.h"

namespace Xerasvc {
namespace {

using Kiv::Host::ScsiDisk;
using Trunctl::Lib::Xera::XeraCtlException;
using Trunctl::Xera::DiskState;
using Trunctl::Xera::XeraInfo;

// Joins what the library knows of disk groups with the host's disk records, and copies encryption
// and cluster state into the provider's structures. GetStorageInfo matches each group's disks by
// name, leaves out groups it cannot describe, and turns library errors into an empty listing. The
// encryption and cluster functions have no such handling, so a library exception there reaches the
// caller. Values that the library lacks become unset optionals, or -1 for flags.
void SetOperationalStateOff(ScsiDisk& disk) {
  disk.GetOperationalState()->GetValues() = {Kiv::Host::ScsiLun::STATE_OFF};
}

// The disk as a storage information lists it: a trimmed copy that carries its UUID and its group's format.
Lindrel::Ref<ScsiDisk> ListedCopy(const ScsiDisk& disk, const std::string& xeraUuid, uint8_t formatVersion) {
  Lindrel::Ref<ScsiDisk> copy = TrimDiskCopy(disk);
  auto info = Lindrel::MakeRef<Kiv::Xera::Host::XeraDiskInfo>();
  info->xeraUuid = xeraUuid;
  info->formatVersion = formatVersion;
  // The UUID and format are attached to the copy, so the record passed in does not gain them.
  copy->xeraDiskInfo = info;
  return copy;
}

// Whether the library reports the disk of that name as ineligible, which for a group member means that its
// group is not mounted. A failed query is logged and answers no.
bool ReportedOff(const Lindrel::Service::Logger& logger, XeraInfo& library, const std::string& name) {
  try {
    const std::vector<XeraDiskEntry> entries = library.QueryDisks({name}, false);
    // An empty answer counts as not off, just like a failed query. Only an explicit ineligible
    // state makes GetStorageInfo show a group as unmounted.
    return !entries.empty() && entries.front().state == DiskState::kIneligible;
  } catch (const XeraCtlException& error) {
    logger.Warning("Error when querying disks for XERA: %1", error.GetMessage());
    return false;
  }
}

std::optional<std::string> UnlessEmpty(std::string text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
}

template <typename List>
std::optional<List> UnlessNone(List list) {
  return list.empty() ? std::nullopt : std::optional<List>(std::move(list));
}

// A group's disk: the host's disk of that name or, for a disk that the host has lost, one made from its UUID.
Lindrel::Ref<ScsiDisk> GroupDisk(const DiskArray* disks, const std::string& name, const std::string& xeraUuid,
                                 bool ssd) {
  // The name takes precedence: a named disk that the array lacks is not replaced by one made from
  // its UUID, even if the UUID is known. With neither name nor UUID the result is an empty
  // reference.
  if (!name.empty()) {
    return Lindrel::Ref<ScsiDisk>(FindDiskByName(disks, name));
  }
  return xeraUuid.empty() ? Lindrel::Ref<ScsiDisk>() : MakeAbsentDisk(xeraUuid, ssd);
}

// Unset gives -1, false gives 0 and true gives 1, so "unknown" stays distinct from "no".
int8_t TriState(const std::optional<bool>& value) {
  if (!value) {
    return -1;
  }
  return *value ? 1 : 0;
}

}  // namespace

void XeraManagerImpl::GetStorageInfo(Lindrel::Ref<DiskArray>& disks, std::string& resultText,
                                     bool& reschedule) {
  reschedule = false;
  auto info = Lindrel::MakeRef<Kiv::Xera::Host::ConfigInfo::StorageInfo>();
  // These calls are made for their effect: they create the two lists, which the loop below appends
  // to directly and which are then present even when no group is listed.
  info->GetDiskMapping();
  info->GetDiskMapInfo();
  const std::shared_ptr<XeraInfo> library = GetLibrary();

  std::vector<XeraDiskGroupEntry> groups;
  try {
    library->Refresh();
    info->autoClaimStorage = library->IsAutoClaimEnabled();
    GetDiskGroups(groups);
  } catch (const XeraCtlException& error) {
    GetLogger().Error("Error retrieving storage info: %1", error.GetMessage());
    // Nothing partial is kept: without groups the loop is skipped and the information goes out
    // with empty lists.
    groups.clear();
  }

  // A second reference, so disks fetched below serve this call only and the caller's empty
  // reference stays empty.
  Lindrel::Ref<DiskArray> agentDisks = disks;
  // The fetch happens only if there are groups to describe and the caller gave no array. An array
  // that is given but empty is used as it is.
  if (!groups.empty() && !agentDisks) {
    GetLogger().Warning("Get disks from Plend. Note it should not be called with lock held");
    try {
      GetDisksFromPlend(agentDisks);
    } catch (const Quelo::Fault::SystemError::Exception& error) {
      GetLogger().Error("GetDisksFromPlend error %1", error.GetFault()->reason);
      groups.clear();
    }
  }
  const size_t diskCount = agentDisks ? agentDisks->GetSize() : 0;

  for (const XeraDiskGroupEntry& group : groups) {
    const Lindrel::Ref<ScsiDisk> cache =
        GroupDisk(agentDisks.Get(), group.cacheDiskName, group.cacheDiskUuid, true);
    if (!cache) {
      GetLogger().Warning("SSD disk object is not found from input disk array: %1", group.cacheDiskName);
      // A retry is requested only when there are no host disks at all. If the array holds five
      // disks but not this cache disk, the group is skipped without a reschedule.
      if (diskCount == 0) {
        GetLogger().Warning(
            "GetStorageInfo: Number of disk mapping on host %1 and number of disks retrieved from the plend "
            "%2. "
            "Rescheduling XERA cache refresh.",
            groups.size(), 0);
        reschedule = true;
      }
      continue;
    }

    auto mapping = Lindrel::MakeRef<Kiv::Xera::Host::DiskMapping>();
    mapping->ssd = ListedCopy(*cache, group.cacheDiskUuid, group.formatVersion);
    for (const XeraDiskGroupEntry::CapacityDisk& member : group.capacityDisks) {
      const Lindrel::Ref<ScsiDisk> disk = GroupDisk(agentDisks.Get(), member.name, member.xeraUuid, false);
      // The caller's own record shows the state, so that callers that share the array see it.
      if (disk && !member.name.empty() && ReportedOff(GetLogger(), *library, member.name)) {
        SetOperationalStateOff(*disk);
      }
      if (disk) {
        mapping->GetNonSsd()->Append(ListedCopy(*disk, member.xeraUuid, group.formatVersion).Get());
      }
    }
    // A group none of whose capacity disks could be resolved is left out of both lists; one
    // resolved disk is enough to keep it.
    if (mapping->GetNonSsd()->GetSize() == 0) {
      LogOptional(GetLogger(), Lindrel::Service::LogLevel::kWarning,
                  "Error marshaling disk maping for SSD: %1", cache->canonicalName);
      continue;
    }

    // The cache disk's state decides for the whole group. Capacity disks marked off do not by
    // themselves make it unmounted.
    const bool mounted = !ReportedOff(GetLogger(), *library, CanonicalNameOf(*cache));
    if (!mounted) {
      SetOperationalStateOff(*mapping->ssd);
    }
    info->diskMapping->Append(mapping.Get());
    auto mapInfo = Lindrel::MakeRef<Kiv::Xera::Host::DiskMapInfo>();
    mapInfo->mapping = mapping;
    mapInfo->mounted = mounted;
    // Both lists grow together and share the mapping object, so entry i of one describes entry i
    // of the other.
    info->diskMapInfo->Append(mapInfo.Get());
  }

  std::string noFault;
  // No fault is ever passed, so a caller sees earlier errors only as empty lists.
  SerializeResultAndFault(GetLogger(), resultText, noFault, info.Get(), nullptr);
  InvalidateDiskCache();
}

void XeraManagerImpl::GetDiskGroups(std::vector<XeraDiskGroupEntry>& groups) {
  // Library exceptions pass through; GetStorageInfo catches them around its call.
  groups = GetLibrary()->QueryDiskGroups(false);
}

bool XeraManagerImpl::AutoMountDiskGroups() {
  bool mounted = false;
  try {
    // Inside the try block, so a thread that already holds the lock gets false and a log line. A
    // timeout throws a different type, which the handler below does not catch.
    XeraSynchronized lock(OperationLock(), GetLogger(), kOperationLockSeconds);
    const std::shared_ptr<XeraInfo> library = GetLibrary();
    // Asked under the lock, so that no other holder can change the answer before the mount.
    if (library->NeedsAutoMount()) {
      GetLogger().Info("Running auto-mount logic");
      mounted = library->AutoMountDiskGroups();
    }
    lock.Release();
  } catch (const XeraCtlException& error) {
    GetLogger().Error("Mount diskgroup failed with exception %1 ", error.GetMessage());
  }
  // The cache is dropped only if something was mounted; a run with nothing to do leaves it alone.
  if (mounted) {
    InvalidateDiskCache();
  }
  return mounted;
}

void XeraManagerImpl::GetEncryptionInfo(EncryptionInfoRecord& record, bool refresh) {
  const std::shared_ptr<XeraInfo> library = GetLibrary();
  // Without a refresh the record reflects what the library last read.
  if (refresh) {
    library->Refresh();
  }
  record.enabled = TriState(library->GetEncryptionEnabled());
  record.changing = TriState(library->GetEncryptionChanging());
  record.eraseDisksBeforeUse = TriState(library->GetEraseDisksBeforeUse());
  record.dekGeneration = library->GetDekGeneration();
  record.kekId = UnlessEmpty(library->GetKekId());
  record.hostKeyId = UnlessEmpty(library->GetHostKeyId());
  Trunctl::Xera::KmsClientCredentials client = library->GetClientCredentials();
  // The credentials are a local copy, so their strings can be moved out.
  record.clientCert = UnlessEmpty(std::move(client.certificate));
  record.clientKey = UnlessEmpty(std::move(client.key));
  record.kmsServers = UnlessNone(library->GetKmsServers());
  record.kmsServerCerts = UnlessNone(library->GetKmsCertificates());
}

void XeraManagerImpl::SyncEncryptionState(bool first, bool second, const std::string& firstKeyId,
                                          const std::string& secondKeyId) {
  const std::shared_ptr<XeraInfo> library = GetLibrary();
  std::vector<std::string> staleDisks;
  // The last argument is true only when neither flag is set. The answer is taken before any
  // rekeying and acted on after it, so a pending key change is committed last.
  const bool pending = library->CheckEncryptionState(staleDisks, !first && !second);
  if (first || second) {
    library->RekeyDisks(library->MakeKeyText(secondKeyId, firstKeyId));
  }
  if (pending) {
    library->CommitKeyChange();
  }
}

void MarshalClusterInfo(XeraInfo& library, Kiv::Xera::Host::ConfigInfoEx* config) {
  library.Refresh();
  const Trunctl::Xera::XeraClusterState state = library.GetClusterState();
  auto cluster = Lindrel::MakeRef<Kiv::Xera::Host::ConfigInfo::ClusterInfo>();
  // The identifiers are blanked unless the cluster is enabled, whatever the library still reports;
  // the cluster record itself is set in both cases.
  cluster->uuid = state.enabled ? state.clusterUuid : std::string();
  cluster->nodeUuid = state.enabled ? state.nodeUuid : std::string();
  config->enabled = state.enabled;
  config->clusterInfo = cluster;
}

}  // namespace Xerasvc
