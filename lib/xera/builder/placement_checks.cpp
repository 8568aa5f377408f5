// Affinity, anti-affinity and host locality of the disks that an object uses.

#include "builder/placement_checks.h"

#include "builder/lookups.h"
#include "pendra/log.h"
#include "policy/uuid_list.h"
#include "policy_text.h"

namespace {

// A disk that is used, with its owner.
struct PlacedDisk {
  XeraConfigObjectPtr disk;
  // Both pointers are set only when ReadPlacedDisk gives NUK_OK, and Matches follows them without
  // a test.
  XeraConfigObjectPtr owner;
};

// NUK_NOT_FOUND when either is not to be had, which the checks pass over; other failures are warned of.
NUK_ReturnStatus ReadPlacedDisk(PxdbHandle* db, const XeraUuid& uuid, const char* check, PlacedDisk* placed) {
  // The disk has to come first, since its header names the owner to look up.
  NUK_ReturnStatus status = XeraConfig_CopyObject(db, uuid, PxdbObjectDisk, &placed->disk);
  if (status != NUK_OK) {
    if (status != NUK_NOT_FOUND) {
      Warning("%s Failed to retrieve disk: %s\n", check, NUK_ReturnStatusToString(status));
    }
    return status;
  }
  status = XeraConfig_CopyObject(db, placed->disk->header.owner, PxdbObjectNode, &placed->owner);
  // A missing owner is returned like a missing disk, only without a warning, so the caller skips
  // the disk.
  if (status != NUK_OK && status != NUK_NOT_FOUND) {
    Warning("%s Failed to retrieve disk owner: %s\n", check, NUK_ReturnStatusToString(status));
  }
  return status;
}

bool Matches(const PlacedDisk& placed, const XeraConfigUuidList* targets) {
  // One target list may mix disks, hosts, cache disks and fault domains; a hit on one of the four
  // identities is enough.
  for (const XeraUuid& named :
       {placed.disk->header.uuid, placed.owner->header.uuid, placed.disk->info.disk->entry.ssdUuid,
        placed.owner->info.node.faultDomain.faultDomainId}) {
    if (XeraConfigUuidList_Contains(targets, named)) {
      return true;
    }
  }
  return false;
}

bool IsEmpty(const XeraConfigUuidList* list) { return list == nullptr || list->count == 0; }

}  // namespace

NUK_ReturnStatus XeraConfig_AffinityCompliance(PxdbHandle* db, XeraAffinityMode mode,
                                               const XeraConfigUuidList* disksUsed,
                                               const XeraConfigUuidList* targets, bool* compliant) {
  *compliant = true;
  // Without this exit an empty target list would fail affinity on the first disk, as nothing can
  // match it.
  if (IsEmpty(targets) || IsEmpty(disksUsed)) {
    return NUK_OK;
  }
  for (const XeraUuid& uuid : *disksUsed) {
    PlacedDisk placed;
    const NUK_ReturnStatus status = ReadPlacedDisk(db, uuid, "XeraConfig_AffinityCompliance", &placed);
    // A skipped disk counts neither way, so if none of the disks can be found the object stays
    // compliant, even under affinity.
    if (status == NUK_NOT_FOUND) {
      continue;
    }
    // The result is still true at this point, because a violation returns at once; callers must
    // look at the status before they use it.
    if (status != NUK_OK) {
      return status;
    }
    const bool matches = Matches(placed, targets);
    // One disk settles a violation: the first match under anti-affinity, the first miss under
    // affinity. Compliance is known only after the last disk.
    if ((mode == XeraAffinityMode::kAntiAffinity && matches) ||
        (mode == XeraAffinityMode::kAffinity && !matches)) {
      *compliant = false;
      return NUK_OK;
    }
  }
  return NUK_OK;
}

NUK_ReturnStatus XeraConfig_HostLocalityCompliance(PxdbHandle* db, const XeraConfigUuidList* disksUsed,
                                                   const XeraUuid& localHost,
                                                   const XeraConfigurationPolicy* expected, bool* compliant) {
  *compliant = true;
  // Locality is checked only when the policy has it present and it names HostLocal. `expected` is
  // read before the list of disks is tested, so it must not be null even when there are no disks.
  if (!XeraPolicy_IsPresent(expected->localityFlags) ||
      !XeraConfig_TextNames(expected->locality, "HostLocal") || IsEmpty(disksUsed)) {
    return NUK_OK;
  }
  for (const XeraUuid& uuid : *disksUsed) {
    PlacedDisk placed;
    const NUK_ReturnStatus status = ReadPlacedDisk(db, uuid, "XeraConfig_HostLocalityCompliance", &placed);
    if (status == NUK_NOT_FOUND) {
      continue;
    }
    if (status != NUK_OK) {
      return status;
    }
    // The host is judged by the object that owns the disk, and the first disk of another host ends
    // the loop without reading the rest.
    if (placed.owner->header.uuid != localHost) {
      *compliant = false;
      return NUK_OK;
    }
  }
  return NUK_OK;
}
