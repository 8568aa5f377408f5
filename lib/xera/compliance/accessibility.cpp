// Is an object accessible: its CONFIG_STATUS entry, read straight from the directory.

#include <mutex>

#include "base/scope_guard.h"
#include "base/uuid_format.h"
#include "library_context.h"
#include "pendra/log.h"
#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_entry_payloads.h"
#include "xera_expr_marshal.h"

namespace {

// Any owner, any revision.
inline constexpr uint8_t kObjectEntryQueryFlags = kTessrQueryAnyOwner | kTessrQueryAnyRevision;

bool IsUsable(XeraComplianceContext* library) {
  if (library == nullptr || library->marker != kComplianceMarker) {
    return false;
  }
  const std::lock_guard lock(*library->lock);
  return library->active != 0;
}

}  // namespace

NUK_ReturnStatus XeraCompliance_IsObjectAccessible(XeraComplianceContext* handle, XeraUuid uuid,
                                                   uint8_t* accessible) {
  if (!IsUsable(handle)) {
    return NUK_NOT_INITIALIZED;
  }
  if (accessible == nullptr) {
    return NUK_BAD_PARAM;
  }
  *accessible = 0;
  TESSRQuery query{};
  query.uuid = uuid;
  query.type = static_cast<uint8_t>(TESSREntryType::CONFIG_STATUS);
  query.flags = kObjectEntryQueryFlags;
  TESSREntryHeader* entry = nullptr;
  const NUK_ReturnStatus found = TESSR_FindFullEntryByQuery(&query, 0, &exprDefaultAlloc, &entry);
  if (found != NUK_OK) {
    Warning("Object " XERA_UUID_FORMAT " not found in TESSR with error %s ", XERA_UUID_ARGS(uuid),
            NUK_ReturnStatusToString(found));
    return found;
  }
  const Platform::ScopeGuard freeEntry([entry] { exprDefaultAlloc.Free(entry); });
  if ((entry->flags & kTessrEntryHealthy) == 0) {
    return NUK_OK;
  }
  XeraConfigurationPolicyState state{};
  const NUK_ReturnStatus read =
      ExprMsh_UmshSingleAttributeList(&exprDefaultAlloc, kXeraConfigurationPolicyStateDesc, entry + 1,
                                      entry->valueLength, kXeraConfigurationPolicyStateName, &state);
  if (read != NUK_OK) {
    return read;
  }
  *accessible = (state.state & kXeraObjectAccessible) == kXeraObjectAccessible ? 1 : 0;
  return NUK_OK;
}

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
