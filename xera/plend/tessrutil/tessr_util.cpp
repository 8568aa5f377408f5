// The operations of a directory scope: monitors, accessibility and object entry lookups.

#include "xeraplend/tessr_util.h"
#include "tessr_lib.h"
#include "xeraplend/uuid_text.h"

namespace XeraTessrUtil {
namespace {

constexpr uint8_t kAnyOwnerAnyRevision = kTessrQueryAnyOwner | kTessrQueryAnyRevision;

// The first entry of the type for the object, any owner and revision; its header is not needed.
NUK_ReturnStatus FindObjectEntry(const XeraUuid& uuid, TESSREntryType type) {
  TESSRQuery query{};
  query.uuid = uuid;
  query.type = static_cast<uint8_t>(type);
  query.flags = kAnyOwnerAnyRevision;
  TESSREntryHeader header{};
  return TESSR_FindEntry(&query, 0, &header, sizeof header);
}

}  // namespace

NUK_ReturnStatus TessrUtil::MonitorObject(const XeraUuid& uuid, uint8_t option,
                                          XeraComplianceStatusCb callback, void* context) const {
  return XeraCompliance_Monitor(handles_->complianceHandle, uuid, option, callback, context);
}

NUK_ReturnStatus TessrUtil::ReleaseObject(const XeraUuid& uuid, uint8_t option,
                                          XeraComplianceStatusCb callback, void* context) const {
  return XeraCompliance_Release(handles_->complianceHandle, uuid, option, callback, context);
}

bool TessrUtil::IsObjectAccessible(const XeraUuid& uuid) const {
  uint8_t accessible = 0;
  const NUK_ReturnStatus status =
      XeraCompliance_IsObjectAccessible(handles_->complianceHandle, uuid, &accessible);
  if (status != NUK_OK) {
    Log().Error("Failed to check accessibility state for object '%1': %2", FormatUuid(uuid),
                NUK_ReturnStatusToString(status));
    return false;
  }
  return accessible != 0;
}

bool TessrUtil::IsObjectAccessibleText(const std::string& uuidText) const {
  XeraUuid uuid;
  if (ParseUuid(uuidText, uuid) != kUuidBytes) {
    // Callers pass names from outside; one that is no object cannot be inaccessible.
    Log().Info("Ignoring malformed XERA object UUID: '%1'", uuidText);
    return true;
  }
  return IsObjectAccessible(uuid);
}

NUK_ReturnStatus TessrUtil::FindZobObjectEntry(const std::string& uuidText) const {
  XeraUuid uuid;
  if (ParseUuid(uuidText, uuid) != kUuidBytes) {
    return NUK_BAD_PARAM;
  }
  const NUK_ReturnStatus object = FindObjectEntry(uuid, TESSREntryType::ZOB_OBJECT);
  if (object != NUK_NOT_FOUND) {
    return object;
  }
  // An object whose ownership is moving has only its candidate entry for a while.
  return FindObjectEntry(uuid, TESSREntryType::ZOB_OWNER_CANDIDATE);
}

bool HasOwnerCandidateEntry(const XeraUuid& uuid) {
  return FindObjectEntry(uuid, TESSREntryType::ZOB_OWNER_CANDIDATE) == NUK_OK;
}

}  // namespace XeraTessrUtil
