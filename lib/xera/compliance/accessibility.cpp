// Is an object accessible: its CONFIG_STATUS entry, read straight from the directory.

#include "base/uuid_format.h"
#include "object_entries.h"
#include "pendra/log.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"

NUK_ReturnStatus XeraCompliance_IsObjectAccessible(XeraComplianceContext* handle, XeraUuid uuid,
                                                   uint8_t* accessible) {
  // Both argument checks come before the first write, so after either error *accessible still
  // holds what the caller had there; every later return finds it set.
  if (!Compliance_IsUsable(handle)) {
    return NUK_NOT_INITIALIZED;
  }
  if (accessible == nullptr) {
    return NUK_BAD_PARAM;
  }
  *accessible = 0;
  ComplianceEntryPtr entry;
  const NUK_ReturnStatus found = Compliance_FindObjectEntry(uuid, TESSREntryType::CONFIG_STATUS, &entry);
  if (found != NUK_OK) {
    Warning("Object " XERA_UUID_FORMAT " not found in TESSR with error %s ", XERA_UUID_ARGS(uuid),
            NUK_ReturnStatusToString(found));
    return found;
  }
  // An unhealthy entry is an answer and not an error: the call succeeds with *accessible at 0 and
  // the value is not decoded.
  if (!Compliance_IsHealthy(entry.get())) {
    return NUK_OK;
  }
  XeraConfigurationPolicyState state{};
  const NUK_ReturnStatus read =
      ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, kXeraConfigurationPolicyStateDesc, entry.get() + 1,
                                      entry->valueLength, kXeraConfigurationPolicyStateName, &state);
  if (read != NUK_OK) {
    return read;
  }
  *accessible = (state.state & kXeraObjectAccessible) == kXeraObjectAccessible ? 1 : 0;
  return NUK_OK;
}

// Hands out the handle's own database pointer, not a new one. The output is checked before the
// handle here, so with both bad the result is NUK_BAD_PARAM.
NUK_ReturnStatus XeraCompliance_GetDatabase(XeraComplianceContext* handle, PxdbHandle** database) {
  if (database == nullptr) {
    return NUK_BAD_PARAM;
  }
  *database = nullptr;
  if (!IsUsable(handle)) {
    return NUK_NOT_INITIALIZED;
  }
  *database = handle->database;
  return NUK_OK;
}
