#pragma once

// Whether the disks that an object uses lie where its policy wants them. A disk or owner that is not in the
// database (or is there as an object of another type) never counts against the object; any other failure
// to read one ends the check with its status, leaving `compliant` as it stood. Call without the database's
// lock.

#include <cstdint>

#include "status/return_status.h"
#include "xera_policy_record.h"

struct PxdbHandle;

enum class XeraAffinityMode : uint32_t {
  kAntiAffinity = 1,  // No disk may match.
  kAffinity = 2,      // Every disk must match.
};

// A disk matches when `targets` names it, its cache disk, its host or its host's fault domain. An empty
// `targets` or no disks is always met; a mode that is neither only reads the disks.
NUK_ReturnStatus XeraConfig_AffinityCompliance(PxdbHandle* db, XeraAffinityMode mode,
                                               const XeraConfigUuidList* disksUsed,
                                               const XeraConfigUuidList* targets, bool* compliant);

// When `expected` asks for "HostLocal", every disk must belong to `localHost`.
NUK_ReturnStatus XeraConfig_HostLocalityCompliance(PxdbHandle* db, const XeraConfigUuidList* disksUsed,
                                                   const XeraUuid& localHost,
                                                   const XeraConfigurationPolicy* expected, bool* compliant);
