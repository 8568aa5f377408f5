/*
 * Decides whether one disk counts towards capacity from two directory entries: the disk's health
 * entry and the decommissioning state of the host that owns it. The owner named by the health
 * entry is the key of the second lookup, so the first fetch must succeed before the host can be
 * asked about. The first test that fails settles the answer, and the health record itself is
 * decoded last.
 */
#include "disk_usable.h"

#include "base/uuid_format.h"
#include "capacity_entries.h"
#include "pendra/log.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"

namespace {

// Bits 4 to 6 of the health flags: the disk is failing, failed or absent.
constexpr uint32_t kUnusableHealthFlags = 0x70;
constexpr uint8_t kLatestOfAnyOwner = kTessrQueryAnyOwner | kTessrQueryLatestFirst;

bool HostDecommissioning(const XeraUuid& host) {
  Capacity::EntryPtr entry;
  NUK_ReturnStatus status =
      Capacity::FetchEntry(TESSREntryType::NODE_DECOM_STATE, host, kLatestOfAnyOwner, &entry);
  if (status != NUK_OK) {
    Warning("Failed to query decom state for node " XERA_UUID_FORMAT ": %s", XERA_UUID_ARGS(host),
            NUK_ReturnStatusToString(status));
    // An unknown state counts as decommissioning, so that the caller leaves the disk out.
    return true;
  }
  Capacity::Read<TessrDecomStateEntry> decom(kTessrDecomStateEntryDesc, kTessrDecomStateEntryName);
  if (status = decom.From(*entry); status != NUK_OK) {
    Warning("Failed to unmarshall decom state for node " XERA_UUID_FORMAT ": %s", XERA_UUID_ARGS(host),
            NUK_ReturnStatusToString(status));
    return true;
  }
  return decom->decomState != kTessrDecomNone;
}

}  // namespace

bool Xera_CapacityDiskUsable(XeraUuid disk) {
  Capacity::EntryPtr health;
  NUK_ReturnStatus status =
      Capacity::FetchEntry(TESSREntryType::HEALTH_STATUS, disk, kLatestOfAnyOwner, &health);
  if (status != NUK_OK) {
    Warning("Failed to query health entry for disk " XERA_UUID_FORMAT ": %s", XERA_UUID_ARGS(disk),
            NUK_ReturnStatusToString(status));
    return false;
  }
  if ((health->flags & kTessrEntryHealthy) == 0 || HostDecommissioning(health->owner)) {
    return false;
  }
  Capacity::Read<TessrHealthStatusEntry> record(kTessrHealthStatusEntryDesc, kTessrHealthStatusEntryName);
  if (status = record.From(*health); status != NUK_OK) {
    Warning("Failed to unmarshall health entry for disk " XERA_UUID_FORMAT ": %s", XERA_UUID_ARGS(disk),
            NUK_ReturnStatusToString(status));
    return false;
  }
  // Bits outside the mask do not matter: flags of 0x21 leave 0x20 and give false, flags of 0x0F
  // leave 0 and give true.
  return (record->healthFlags & kUnusableHealthFlags) == 0;
}
