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

// Fills a zeroed result. For a node's UUID it covers every object with that node gone; for an object's, that
// object with this host gone. Returns a kernel status, "not found" for any other UUID. In libxeranukctl.
XERA_C_EXPORT uint32_t XeraWhatIf_Decom(void* complianceHandle, const XeraUuid* uuid,
                                        XeraWhatIf_DecomResult* result);

// Frees the lists and zeroes the result, which stays the caller's. Harmless on a zeroed one.
XERA_C_EXPORT uint32_t XeraWhatIf_DecomDestroy(XeraWhatIf_DecomResult* result);
