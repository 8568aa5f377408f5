#pragma once

#include <cstdint>

#include "base/export.h"
#include "base/uuid.h"

struct XeraWhatIf_UuidList {
  XeraUuid* uuids;
  uint32_t capacity;
  uint32_t count;
};

// What decommissioning in one mode would lead to.
struct XeraWhatIf_ModeResult {
  uint8_t success;  // 1 or 0.
  // On failure:
  uint64_t extraSpaceNeeded;
  uint8_t failedDueToInaccessibleObjects;
  // On success:
  uint64_t bytesToSync;
  XeraWhatIf_UuidList inaccessibleObjects;
  XeraWhatIf_UuidList incompliantObjects;
};

struct XeraWhatIf_DecomResult {
  XeraWhatIf_ModeResult noAction;
  XeraWhatIf_ModeResult ensureAccess;
  XeraWhatIf_ModeResult evacAllData;
};

// The model behind the answer:
//   - The hosts and disks are the nodes and disks of the compliance library's placement database, each
//     disk's usage read afresh from the directory; the objects are the ZOB_OBJECT entries of the directory,
//     each read whole through that database. Active and new components count; resyncing, absent and
//     failed ones do not.
//   - An object is inaccessible after the decommission when it is accessible now and, with the host's
//     disks gone, a strict majority of its votes is no longer live or no complete copy of its data is
//     readable. It is incompliant when it stays accessible but with the host gone tolerates fewer host
//     failures than its policy asks for, having tolerated them before.
//   - A component moves whole: its address space comes out of the free space (capacity less what is
//     reserved) of a capacity disk of another host, healthy and on a host that is not decommissioning, and
//     never onto a host that holds another component of the same object. The largest move is placed
//     first, each on the disk with the most room left.
//   - No action moves nothing. Ensure accessibility moves the host's components of each object that would
//     otherwise become inaccessible; evacuate all data moves every component on the host. A mode succeeds
//     when every move finds a disk: bytesToSync is the sum of what moves, and the lists hold the objects
//     that stay behind and become inaccessible or incompliant. It fails with
//     failedDueToInaccessibleObjects when a component of an object that would become inaccessible has no
//     other host to go to, and else with extraSpaceNeeded, the bytes of the components that found no disk
//     with room.
//   - Objects on other hosts only, and objects that cannot be read, are left out.
//
// Fills a zeroed result. For a node's UUID it covers every object with that node gone; for an object's, that
// object with this host gone. Returns a kernel status, "not found" for any other UUID. The handle is one of
// XeraCompliance_Init: NUK_NOT_INITIALIZED when it is not running. Any failure leaves the result zeroed. Any
// thread may call it; it reads the library's database and the directory and changes neither. In
// libxeranukctl.
XERA_C_EXPORT uint32_t XeraWhatIf_Decom(void* complianceHandle, const XeraUuid* uuid,
                                        XeraWhatIf_DecomResult* result);

// Frees the lists and zeroes the result, which stays the caller's. Harmless on a zeroed one.
XERA_C_EXPORT uint32_t XeraWhatIf_DecomDestroy(XeraWhatIf_DecomResult* result);
