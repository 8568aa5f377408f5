// The capacity sums: a scan of the directory's DISK entries, each disk checked and its figures added.

#include <memory>

#include "base/uuid_format.h"
#include "capacity_entries.h"
#include "disk_usable.h"
#include "pendra/log.h"
#include "pendra/qsn.h"
#include "tessr_lib.h"
#include "xera_capacity.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"
#include "xera_qsn.h"

namespace {

constexpr const char* kEnforcementPath = "/nukModules/xerautil/EnforceEncryptedPlacement";
constexpr const char* kEnforcementModule = "xerautil";
constexpr uint32_t kEnforcementParams = 1;
// The kernel's build text is cut to this, NUL included.
constexpr size_t kBuildTextSize = 21;

constexpr uint8_t kDiskScan = kTessrQueryAnyUuid | kTessrQueryAnyRevision;
constexpr uint8_t kLatestOfAnyOwner = kTessrQueryAnyOwner | kTessrQueryLatestFirst;
constexpr uint8_t kAnyOwnerAnyRevision = kTessrQueryAnyOwner | kTessrQueryAnyRevision;
constexpr uint8_t kLatestRevision = 1;

// Lets unique_ptr destroy the list on every way out of ReadEnforcementByte, a failed add included.
struct ParamListDestroyer {
  void operator()(QsnParamList* list) const { QSN_ParamListDestroy(list); }
};

NUK_ReturnStatus ReadEnforcementByte(QsnNodeId node, uint8_t* enforced) {
  const std::unique_ptr<QsnParamList, ParamListDestroyer> params(
      QSN_ParamListCreate(kQsnParamListVersion, kEnforcementParams));
  if (params == nullptr) {
    return NUK_NO_MEMORY;
  }
  const NUK_ReturnStatus status = QSN_ParamListAddString(params.get(), kEnforcementModule);
  // The byte is read only once the module name is in the list. A setting that does not fit one
  // byte comes back as a failure, not cut short.
  return status != NUK_OK ? status : QSN_Get(node, params.get(), enforced, sizeof *enforced);
}

// A kernel that cannot say enforces nothing.
bool EncryptedPlacementEnforced() {
  QsnNodeId node = 0;
  NUK_ReturnStatus status = Xera_QsnLookupPath(kEnforcementPath, &node, nullptr);
  if (status != NUK_OK) {
    Warning("Failed to look up EnforceEncryptedPlacement: %s\n", NUK_ReturnStatusToString(status));
    return false;
  }
  uint8_t enforced = 0;
  if (status = ReadEnforcementByte(node, &enforced); status != NUK_OK) {
    Warning("Failed to retrieve encryption setting: %s\n", NUK_ReturnStatusToString(status));
    return false;
  }
  return enforced != 0;
}

// Summed inside the walk and copied out only after a complete scan, so a scan that fails halfway
// shows no partial totals.
struct Sums {
  uint64_t capacity = 0;
  uint64_t used = 0;
  uint64_t logicalCapacity = 0;
  uint64_t logicalUsed = 0;
  uint64_t dedupMetadata = 0;
};

// Each disk of the scan: left out, added, or a failure that ends the sum.
class DiskWalk {
 public:
  DiskWalk(const XeraUuid& leaveOut, bool enforced) : leaveOut_(leaveOut), enforced_(enforced) {}

  // The checks run before the status is read, so a disk that does not count cannot fail the sum
  // for want of a DISK_STATUS entry. NUK_OK means that the scan goes on, whether the disk was
  // added or passed over; anything else ends it.
  NUK_ReturnStatus Visit(const TESSREntryHeader& header) {
    Capacity::Read<TessrDiskEntry> disk(kTessrDiskEntryDesc, kTessrDiskEntryName);
    if (const NUK_ReturnStatus status = ReadDisk(header, &disk); status != NUK_OK) {
      return status;
    }
    // Entries with isSsd set are passed over, and any other disk counts only while both it and the
    // disk named by its ssdUuid are usable.
    if (LeftOut(header, *disk) || disk->isSsd != 0 || !Xera_CapacityDiskUsable(header.uuid) ||
        !Xera_CapacityDiskUsable(disk->ssdUuid)) {
      return NUK_OK;
    }
    bool witness = false;
    if (const NUK_ReturnStatus status = ReadWitness(header.owner, &witness); status != NUK_OK || witness) {
      return status;
    }
    Capacity::Read<TessrDiskStatus> diskStatus(kTessrDiskStatusDesc, kTessrDiskStatusName);
    if (const NUK_ReturnStatus status = ReadStatus(header.uuid, &diskStatus); status != NUK_OK) {
      return status;
    }
    // Nothing from here on can fail, so a disk adds all five figures or none. Capacity and
    // metadata come from the DISK entry, the two used figures from DISK_STATUS.
    sums_.capacity += disk->capacity;
    sums_.logicalCapacity += disk->logicalCapacity;
    sums_.dedupMetadata += disk->dedupMetadata;
    sums_.used += diskStatus->capacityUsed;
    sums_.logicalUsed += diskStatus->logicalCapacityUsed;
    return NUK_OK;
  }

  const Sums& Total() const { return sums_; }

 private:
  // The scan hands over headers only, so the value needs a second lookup. EntryPtr takes over the
  // found entry before unmarshalling, so that it is freed even when that fails.
  static NUK_ReturnStatus ReadDisk(const TESSREntryHeader& header, Capacity::Read<TessrDiskEntry>* disk) {
    TESSREntryHeader* found = nullptr;
    NUK_ReturnStatus status =
        TESSR_FindFullEntryByHeader(&header, 0, &exprDefaultAlloc, kLatestRevision, &found);
    if (status != NUK_OK) {
      Warning("Failed to retrieve full disk entry");
      return status;
    }
    const Capacity::EntryPtr entry(found);
    if (status = disk->From(*entry); status != NUK_OK) {
      Warning("Failed to unmarshal disk entry");
    }
    return status;
  }

  // Only an entity to leave out makes encryption matter.
  bool LeftOut(const TESSREntryHeader& header, const TessrDiskEntry& disk) const {
    // Returning early also keeps a null leaveOut_ from matching a disk whose ssdUuid is null.
    if (leaveOut_.IsNull()) {
      return false;
    }
    // The entity may be a host, a cache disk or a single disk: a host takes all its disks with it,
    // a cache disk those that name it in ssdUuid.
    if (leaveOut_ == header.owner || leaveOut_ == disk.ssdUuid || leaveOut_ == header.uuid) {
      return true;
    }
    // With enforcement on, unencrypted disks drop out on other hosts too: if the hosts that stay
    // have 8 GiB plain and 16 GiB encrypted, only the 16 count.
    return enforced_ && disk.isEncrypted == 0;
  }

  // A host whose NODE entry holds no value is an ordinary one.
  static NUK_ReturnStatus ReadWitness(const XeraUuid& host, bool* witness) {
    Capacity::EntryPtr entry;
    NUK_ReturnStatus status = Capacity::FetchEntry(TESSREntryType::NODE, host, kLatestOfAnyOwner, &entry);
    Capacity::Read<TessrNodeEntry> node(kTessrNodeEntryDesc, kTessrNodeEntryName);
    if (status == NUK_OK) {
      // The true lets an empty value read as a zero record, whose flags carry no witness bit. A
      // missing entry is still a failure, since FetchEntry has reported it before this step.
      status = node.From(*entry, true);
    }
    if (status != NUK_OK) {
      Warning("Failed to retrieve node entry");
      return status;
    }
    *witness = (node->flags & kTessrNodeIsWitness) != 0;
    return NUK_OK;
  }

  static NUK_ReturnStatus ReadStatus(const XeraUuid& disk, Capacity::Read<TessrDiskStatus>* diskStatus) {
    Capacity::EntryPtr entry;
    NUK_ReturnStatus status =
        Capacity::FetchEntry(TESSREntryType::DISK_STATUS, disk, kAnyOwnerAnyRevision, &entry);
    if (status != NUK_OK) {
      Warning("Error querying TESSR for disk status for disk " XERA_UUID_FORMAT ": %s", XERA_UUID_ARGS(disk),
              NUK_ReturnStatusToString(status));
      return status;
    }
    if (status = diskStatus->From(*entry); status != NUK_OK) {
      Warning("Error unmarshalling TESSR disk status for disk " XERA_UUID_FORMAT ": %s", XERA_UUID_ARGS(disk),
              NUK_ReturnStatusToString(status));
    }
    return status;
  }

  XeraUuid leaveOut_;
  bool enforced_;
  Sums sums_;
};

// NUK_OK once the scan has found every disk, or the failure that ended it.
NUK_ReturnStatus ScanDisks(bool localOnly, DiskWalk* walk) {
  TESSRQuery query{};
  query.type = static_cast<uint8_t>(TESSREntryType::DISK);
  query.flags = kDiskScan;
  if (localOnly) {
    query.owner = kTessrLocalNodeUuid;
  } else {
    query.flags |= kTessrQueryAnyOwner;
  }
  TESSREntryHeader header{};
  NUK_ReturnStatus status = TESSR_FindEntry(&query, 0, &header, sizeof header);
  while (status == NUK_OK) {
    // A failed visit returns at once: ReadStatus or ReadWitness may give NUK_NOT_FOUND, which
    // would pass for the end of the scan if it reached the return below.
    if (status = walk->Visit(header); status != NUK_OK) {
      return status;
    }
    status = TESSR_FindEntry(&query, kTessrFindNext, &header, sizeof header);
  }
  // Running out of entries is the normal end, so a directory with no disks sums to zero with
  // NUK_OK.
  return status == NUK_NOT_FOUND ? NUK_OK : status;
}

// Passes over a null output; the caller has already refused a null capacity or used, so only the
// other three can be null here.
void Give(uint64_t* output, uint64_t value) {
  if (output != nullptr) {
    *output = value;
  }
}

}  // namespace

// What the outputs hold tells how far the call got: untouched after NUK_BAD_PARAM or a signature
// mismatch, zero after a failed scan, the totals after NUK_OK.
NUK_ReturnStatus Xera_GetCapacityWithCondition(uint64_t* capacity, uint64_t* used, uint64_t* logicalCapacity,
                                               uint64_t* logicalUsed, uint64_t* dedupMetadata, bool localOnly,
                                               XeraUuid leaveOut) {
  if (capacity == nullptr || used == nullptr) {
    return NUK_BAD_PARAM;
  }
  char kernelBuild[kBuildTextSize] = {};
  const char* libraryBuild = nullptr;
  if (const int mismatch = QSN_CheckSig(kernelBuild, sizeof kernelBuild, &libraryBuild); mismatch != 0) {
    Warning("QSN MD5 signature mismatch. Nukernel builton %s (my build date: %s)\n", kernelBuild,
            libraryBuild != nullptr ? libraryBuild : "");
    Warning("Error getting total raw capacity: %s", NUK_ReturnStatusToString(mismatch));
    return static_cast<NUK_ReturnStatus>(mismatch);
  }
  // The setting is read even when leaveOut is null, so its warnings can appear although LeftOut
  // will not use it.
  DiskWalk walk(leaveOut, EncryptedPlacementEnforced());
  for (uint64_t* output : {capacity, used, logicalCapacity, logicalUsed, dedupMetadata}) {
    Give(output, 0);
  }
  if (const NUK_ReturnStatus status = ScanDisks(localOnly, &walk); status != NUK_OK) {
    Warning("Error getting total raw capacity: %s", NUK_ReturnStatusToString(status));
    return status;
  }
  const Sums& sums = walk.Total();
  Give(capacity, sums.capacity);
  Give(used, sums.used);
  Give(logicalCapacity, sums.logicalCapacity);
  Give(logicalUsed, sums.logicalUsed);
  Give(dedupMetadata, sums.dedupMetadata);
  return NUK_OK;
}

NUK_ReturnStatus Xera_GetCapacityIgnoreEntity(uint64_t* capacity, uint64_t* used, uint64_t* logicalCapacity,
                                              uint64_t* logicalUsed, uint64_t* dedupMetadata,
                                              XeraUuid leaveOut) {
  return Xera_GetCapacityWithCondition(capacity, used, logicalCapacity, logicalUsed, dedupMetadata, false,
                                       leaveOut);
}

// The first UUID is ignored; the null leaveOut passed on means that no disk is left out for its
// entity or its encryption.
NUK_ReturnStatus Xera_GetCapacity(XeraUuid /*unused*/, uint64_t* capacity, uint64_t* used,
                                  uint64_t* logicalCapacity, uint64_t* logicalUsed, uint64_t* dedupMetadata) {
  return Xera_GetCapacityIgnoreEntity(capacity, used, logicalCapacity, logicalUsed, dedupMetadata,
                                      XeraUuid{});
}
