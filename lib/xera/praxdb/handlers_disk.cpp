// The handler of a disk's entries: each part is re-read only when its entry's revision moved.

#include "directory_reads.h"
#include "entry_handlers.h"
#include "handler_trace.h"
#include "xera_entry_payload_desc.h"

namespace {

using enum TESSREntryType;

// Both conditions are needed: an SSD with another dedup scope is not counted, nor is a disk that
// is not an SSD.
bool IsDedupCacheDisk(const TessrDiskEntry& entry) {
  return entry.isSsd != 0 && entry.dedupScope == static_cast<uint32_t>(TessrDedupScope::kDiskGroup);
}

// Frees what the record held and empties it before reading. The revision moves only on success, so
// after a failed read the same entry is not skipped when it arrives again.
template <typename Record>
NUK_ReturnStatus ReadPart(const TESSREntryHeader* entry, const ExprMshFieldDesc* desc, const char* name,
                          Record* record, uint64_t* revision) {
  ExprMsh_DeallocStructure(&exprDefaultAlloc, desc, record);
  *record = Record{};
  const NUK_ReturnStatus status = Pxdb_ReadStructure(entry, desc, name, record);
  if (status == NUK_OK) {
    *revision = entry->revision;
  }
  return status;
}

void StartNewDisk(PxdbHandle* handle, PxdbObject* object) {
  PxdbDiskInfo& disk = *object->info.disk;
  // With no revision noted for any part, the first entry of each type is read instead of being
  // taken for one already seen.
  disk.eRev = disk.uRev = disk.sRev = disk.iRev = disk.oRev = kPxdbNoRevision;
  // Zero is also what PxdbHandle_DiskDecomStateRemoved leaves, so a disk that never had the entry
  // looks like one that lost it.
  disk.decomState.decomState = 0;
  PxdbEntryPtr decom;
  if (Pxdb_FetchEntry(static_cast<uint8_t>(DISK_DECOM_STATE), object->header.uuid, &object->header.owner,
                      kPxdbFetchLatest, &decom) == NUK_OK) {
    // A local flag, because PxdbHandle_Disk reports its own change for the entry it was called
    // with.
    uint8_t changed = 0;
    // A decommissioning entry that cannot be read leaves the disk as if it had none.
    (void)PxdbHandle_DiskDecomState(handle, decom.get(), object, &changed, 1);
  }
}

NUK_ReturnStatus ReadDiskEntry(PxdbHandle* handle, const TESSREntryHeader* entry, PxdbDiskInfo& disk,
                               bool isNew) {
  const NUK_ReturnStatus status =
      ReadPart(entry, kTessrDiskEntryDesc, kTessrDiskEntryName, &disk.entry, &disk.eRev);
  // Only a new disk goes on to the dedup count; counting at each later revision would add the same
  // disk repeatedly. The format version is likewise taken just once.
  if (status != NUK_OK || !isNew) {
    return status;
  }
  // Without a handle the disk is built for a caller alone and never stored, so it joins no group.
  if (handle != nullptr && IsDedupCacheDisk(disk.entry)) {
    Pxdb_IncrementDedupDgCount(handle);
  }
  disk.formatVersion = disk.entry.formatVersion;
  return NUK_OK;
}

}  // namespace

NUK_ReturnStatus PxdbHandle_Disk(PxdbHandle* handle, const TESSREntryHeader* entry, PxdbObject* object,
                                 uint8_t* changed, uint8_t isNew) {
  const PxdbHandlerTrace trace("disk");
  if (object->header.type != PxdbObjectDisk) {
    return NUK_BAD_PARAM;
  }
  // Must come before the revision checks below, which would otherwise compare against values not
  // yet set for this disk.
  if (isNew != 0) {
    StartNewDisk(handle, object);
  }
  PxdbDiskInfo& disk = *object->info.disk;
  const uint64_t revision = entry->revision;
  NUK_ReturnStatus status = NUK_OK;
  // Bits outside the mask are dropped, so they do not influence which part is chosen.
  switch (static_cast<TESSREntryType>(entry->type & kTessrEntryTypeMask)) {
    case DISK:
      // Tests for equality, not order: with eRev 12, an entry at 12 is skipped, while 13 and 11
      // are both read. A skipped entry leaves the caller's changed flag untouched.
      if (revision == disk.eRev) {
        return NUK_OK;
      }
      status = ReadDiskEntry(handle, entry, disk, isNew != 0);
      break;
    case DISK_USAGE:
      if (revision == disk.uRev) {
        return NUK_OK;
      }
      status = ReadPart(entry, kTessrDiskUsageDesc, kTessrDiskUsageName, &disk.usage, &disk.uRev);
      break;
    case DISK_STATUS:
      if (revision == disk.sRev) {
        return NUK_OK;
      }
      status = ReadPart(entry, kTessrDiskStatusDesc, kTessrDiskStatusName, &disk.status, &disk.sRev);
      break;
    case DISK_INCOMING:
      if (revision == disk.iRev) {
        return NUK_OK;
      }
      status = ReadPart(entry, kTessrDiskIncomingDesc, kTessrDiskIncomingName, &disk.incoming, &disk.iRev);
      break;
    case DISK_OUTGOING:
      if (revision == disk.oRev) {
        return NUK_OK;
      }
      status = ReadPart(entry, kTessrDiskOutgoingDesc, kTessrDiskOutgoingName, &disk.outgoing, &disk.oRev);
      break;
    default:
      // Types without a part here are refused, and the changed flag stays as the caller set it.
      return NUK_FAILURE;
  }
  *changed = status == NUK_OK ? 1 : 0;
  return status;
}

NUK_ReturnStatus PxdbHandle_DiskRemoved(PxdbHandle* handle, const TESSREntryHeader*, PxdbObject* object,
                                        uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("disk removed");
  if (object->header.type != PxdbObjectDisk) {
    return NUK_BAD_PARAM;
  }
  // Takes back what ReadDiskEntry added when the disk was new, judged by the same test on the
  // stored entry.
  if (IsDedupCacheDisk(object->info.disk->entry)) {
    Pxdb_DecrementDedupDgCount(handle);
  }
  *changed = 0;
  return NUK_OK;
}
