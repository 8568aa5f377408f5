#include "directory_entries.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "directory_write.h"
#include "fault_domain.h"
#include "lib_log.h"
#include "models.h"
#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_expr_marshal.h"

namespace Trunctl::Xera {
namespace {

using enum TESSREntryType;

// What a disk and a node can hold, as the host's object store announces it.
constexpr uint64_t kMaxComponentsPerDisk = 9000;
constexpr uint32_t kMaxComponentsPerNode = 9000;

// Every entry that a disk of this host may have in the directory, the disk's own last: its disks are
// found by their DISK entries, so a removal that fails on the way is found again.
constexpr TESSREntryType kDiskEntryTypes[] = {
    DISK_OUTGOING, DISK_INCOMING, DISK_DECOM_STATE, HEALTH_STATUS, DISK_STATUS, DISK_USAGE, DISK};
// The node's entries, which a host outside its cluster removes. The directory goes off once it has left, so
// its node fitness, which the utility library writes, goes with the rest.
constexpr TESSREntryType kNodeEntryTypes[] = {NODE, NODE_FAULT_DOMAIN, NODE_USAGE, NODE_DECOM_STATE,
                                              NODE_FITNESS};

// One disk in service, as its entries describe it.
struct ServiceDisk {
  XeraUuid uuid{};
  XeraUuid cacheUuid{};
  std::string name;
  bool isCache = false;
  bool allFlash = false;
  bool encrypted = false;
  uint8_t formatVersion = 0;
  uint64_t capacityBytes = 0;
};

// What the models say this host publishes.
struct HostView {
  bool member = false;
  bool witness = false;
  std::string clusterUuid;
  std::string faultDomain;
  std::vector<ServiceDisk> disks;  // Empty outside a cluster.
};

HostView ReadModels() {
  HostView view;
  view.member = Host().IsEnabled();
  if (!view.member) {
    return view;
  }
  view.witness = Host().IsWitnessNode();
  view.clusterUuid = Host().GetClusterState().clusterUuid;
  view.faultDomain = Host().GetFaultDomainName();
  // A disk in use is a present member of a mounted group.
  std::vector<XeraDiskEntry> inUse = Disks().QueryDisks({}, false);
  std::erase_if(inUse, [](const XeraDiskEntry& disk) {
    return disk.state != DiskState::kInUse || disk.absent || disk.xeraUuid.empty();
  });
  for (const XeraDiskGroupEntry& group : Disks().QueryDiskGroups(false)) {
    const std::optional<XeraUuid> cache = XeraUuid::Parse(group.cacheDiskUuid);
    const auto add = [&](const std::string& uuidText, bool isCache) {
      const auto disk = std::find_if(inUse.begin(), inUse.end(),
                                     [&](const XeraDiskEntry& entry) { return entry.xeraUuid == uuidText; });
      const std::optional<XeraUuid> uuid = XeraUuid::Parse(uuidText);
      if (disk == inUse.end() || !uuid || !cache) {
        return;
      }
      view.disks.push_back({*uuid, *cache, disk->name, isCache, group.allFlash, disk->encrypted,
                            group.formatVersion, disk->capacityBytes});
    };
    add(group.cacheDiskUuid, true);
    for (const XeraDiskGroupEntry::CapacityDisk& capacity : group.capacityDisks) {
      add(capacity.xeraUuid, false);
    }
  }
  return view;
}

using Trunctl::Directory::Written;

std::string EntryName(TESSREntryType type, const XeraUuid& uuid) {
  return std::string(kTessrEntryTypeNames[static_cast<uint8_t>(type)]) + " " + uuid.ToString();
}

enum class Rewrite { kWhenAbsent, kWhenDifferent };

// Brings this node's entries in line, one at a time; remembers whether all went well.
class Publisher {
 public:
  explicit Publisher(const XeraUuid& self) : self_(self) {}

  bool AllDone() const { return allDone_; }

  // True when the entry is in line with the record.
  template <typename Record>
  bool Ensure(TESSREntryType type, const XeraUuid& uuid, const ExprMshFieldDesc* desc, const char* name,
              const Record& record, Rewrite rewrite) {
    // Expressions are written into 8-aligned memory, just after the header.
    uint32_t length = 0;
    NUK_ReturnStatus status = ExprMsh_MshSingleStructure(desc, name, &record, &length, nullptr);
    if (status != NUK_BUF_TOO_SMALL) {
      return Failed("write", type, uuid, status);
    }
    std::vector<uint64_t> words((sizeof(TESSREntryHeader) + length + 7) / 8);
    auto* entry = reinterpret_cast<TESSREntryHeader*>(words.data());
    uint8_t* value = reinterpret_cast<uint8_t*>(entry) + sizeof(TESSREntryHeader);
    status = ExprMsh_MshSingleStructure(desc, name, &record, &length, value);
    if (status != NUK_OK) {
      return Failed("write", type, uuid, status);
    }
    TESSRQuery query = QueryOf(type, uuid);
    TESSREntryHeader* existing = nullptr;
    status = TESSR_FindFullEntryByQuery(&query, 0, &exprDefaultAlloc, &existing);
    if (status == NUK_OK) {
      const bool same = existing->valueLength == length &&
                        std::memcmp(reinterpret_cast<const uint8_t*>(existing) + sizeof(TESSREntryHeader),
                                    value, length) == 0;
      exprDefaultAlloc.Free(existing);
      if (same || rewrite == Rewrite::kWhenAbsent) {
        return true;
      }
    } else if (status != NUK_NOT_FOUND) {
      return Failed("read", type, uuid, status);
    }
    entry->uuid = uuid;
    entry->owner = self_;
    entry->type = static_cast<uint8_t>(type);
    entry->flags = kTessrEntryHealthy;
    entry->valueLength = length;
    // An update of an absent entry adds it.
    status = Written([&](TESSRWriteCallback callback, void* context) {
      return TESSR_UpdateEntry(entry, callback, context);
    });
    if (status != NUK_OK) {
      return Failed("publish", type, uuid, status);
    }
    return true;
  }

  // True when the entry is gone.
  bool Remove(TESSREntryType type, const XeraUuid& uuid) {
    TESSRQuery query = QueryOf(type, uuid);
    TESSREntryHeader header{};
    NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header);
    if (status == NUK_NOT_FOUND) {
      return true;
    }
    if (status != NUK_OK) {
      return Failed("read", type, uuid, status);
    }
    status = Written([&](TESSRWriteCallback callback, void* context) {
      return TESSR_DeleteEntry(&header, callback, context);
    });
    if (status != NUK_OK && status != NUK_NOT_FOUND) {
      return Failed("remove", type, uuid, status);
    }
    return true;
  }

  // The disks that this node has DISK entries for.
  std::vector<XeraUuid> PublishedDisks() {
    TESSRQuery query = QueryOf(DISK, XeraUuid{});
    query.flags = kTessrQueryAnyUuid | kTessrQueryLatestFirst;
    std::vector<XeraUuid> disks;
    TESSREntryHeader header{};
    NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header);
    while (status == NUK_OK) {
      disks.push_back(header.uuid);
      status = TESSR_FindEntry(&query, kTessrFindNext, &header, sizeof header);
    }
    if (status != NUK_NOT_FOUND) {
      Failed("list", DISK, XeraUuid{}, status);
    }
    return disks;
  }

 private:
  TESSRQuery QueryOf(TESSREntryType type, const XeraUuid& uuid) const {
    TESSRQuery query{};
    query.owner = self_;
    query.uuid = uuid;
    query.type = static_cast<uint8_t>(type);
    query.flags = kTessrQueryLatestFirst;
    return query;
  }

  // Logs the failure; false, for the caller to return.
  bool Failed(const char* what, TESSREntryType type, const XeraUuid& uuid, NUK_ReturnStatus status) {
    allDone_ = false;
    LibLog::Write(LibLog::kWarning, std::string("Cannot ") + what + " this node's directory entry " +
                                        EntryName(type, uuid) + ": " + NUK_ReturnStatusToString(status));
    return false;
  }

  const XeraUuid self_;
  bool allDone_ = true;
};

void PublishNode(Publisher& publisher, const XeraUuid& self, const HostView& view) {
  const TessrNodeEntry node{.majorVersionNum = 1,
                            .minorVersionNum = 0,
                            .flags = view.witness ? kTessrNodeIsWitness : 0,
                            .requiredXeraMajorVersion = 1,
                            .requiredXeraMinorVersion = 0};
  publisher.Ensure(NODE, self, kTessrNodeEntryDesc, kTessrNodeEntryName, node, Rewrite::kWhenDifferent);
  TessrNodeFaultDomain faultDomain{};
  faultDomain.faultDomainId = self;
  if (!view.faultDomain.empty()) {
    faultDomain.faultDomainId = FaultDomainUuid(view.faultDomain).value_or(self);
    faultDomain.faultDomainName = view.faultDomain.c_str();
  }
  publisher.Ensure(NODE_FAULT_DOMAIN, self, kTessrNodeFaultDomainDesc, kTessrNodeFaultDomainName, faultDomain,
                   Rewrite::kWhenDifferent);
  const TessrNodeUsage usage{.maxComponents = kMaxComponentsPerNode};
  publisher.Ensure(NODE_USAGE, self, kTessrNodeUsageDesc, kTessrNodeUsageName, usage, Rewrite::kWhenAbsent);
  const TessrDecomStateEntry decom{};
  publisher.Ensure(NODE_DECOM_STATE, self, kTessrDecomStateEntryDesc, kTessrDecomStateEntryName, decom,
                   Rewrite::kWhenAbsent);
}

void PublishDisk(Publisher& publisher, const ServiceDisk& disk) {
  TessrDiskEntry entry{};
  entry.capacity = disk.capacityBytes;
  entry.isSsd = disk.isCache ? 1 : 0;
  entry.ssdUuid = disk.cacheUuid;
  entry.formatVersion = disk.formatVersion;
  std::string devName = disk.name;
  entry.devName = devName.data();
  entry.maxComponents = kMaxComponentsPerDisk;
  entry.logicalCapacity = disk.capacityBytes;
  entry.physDiskCapacity = disk.capacityBytes;
  entry.isEncrypted = disk.encrypted ? 1 : 0;
  if (disk.isCache) {
    entry.ssdCapacity = disk.capacityBytes;
    entry.isAllFlash = disk.allFlash ? 1 : 0;
  }
  // The disk's other entries follow its DISK entry, by which a removal finds them.
  if (!publisher.Ensure(DISK, disk.uuid, kTessrDiskEntryDesc, kTessrDiskEntryName, entry,
                        Rewrite::kWhenDifferent)) {
    return;
  }
  publisher.Ensure(DISK_USAGE, disk.uuid, kTessrDiskUsageDesc, kTessrDiskUsageName, TessrDiskUsage{},
                   Rewrite::kWhenAbsent);
  publisher.Ensure(DISK_STATUS, disk.uuid, kTessrDiskStatusDesc, kTessrDiskStatusName, TessrDiskStatus{},
                   Rewrite::kWhenAbsent);
  publisher.Ensure(HEALTH_STATUS, disk.uuid, kTessrHealthStatusEntryDesc, kTessrHealthStatusEntryName,
                   TessrHealthStatusEntry{}, Rewrite::kWhenAbsent);
}

std::mutex gPublishing;

}  // namespace

bool PublishHostEntries() {
  const std::lock_guard lock(gPublishing);
  XeraUuid self{};
  const NUK_ReturnStatus status = TESSR_GetSelfUUID(&self);
  if (status == NUK_NOT_INITIALIZED) {
    return true;
  }
  HostView view;
  try {
    view = ReadModels();
  } catch (const std::exception& error) {
    LibLog::Write(LibLog::kWarning,
                  std::string("Cannot read the host for its directory entries: ") + error.what());
    return false;
  }
  // A directory that cannot be read yet, or any more, holds nothing of a host outside its cluster.
  if (status != NUK_OK) {
    if (view.member) {
      LibLog::Write(LibLog::kWarning, std::string("Cannot publish this node's directory entries: ") +
                                          NUK_ReturnStatusToString(status));
    }
    return !view.member;
  }

  Publisher publisher(self);
  for (const XeraUuid& published : publisher.PublishedDisks()) {
    const bool inService = std::any_of(view.disks.begin(), view.disks.end(),
                                       [&](const ServiceDisk& disk) { return disk.uuid == published; });
    if (!inService) {
      // The DISK entry stays until the others are gone, so that the next call finds them.
      for (const TESSREntryType type : kDiskEntryTypes) {
        if (!publisher.Remove(type, published)) {
          break;
        }
      }
    }
  }
  if (view.member) {
    PublishNode(publisher, self, view);
    for (const ServiceDisk& disk : view.disks) {
      PublishDisk(publisher, disk);
    }
  } else {
    for (const TESSREntryType type : kNodeEntryTypes) {
      publisher.Remove(type, self);
    }
  }
  return publisher.AllDone();
}

}  // namespace Trunctl::Xera
