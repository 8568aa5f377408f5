// The compliance library's operations under the names that the host's scripting layer calls.

#include "xera_compliance.h"

// Forwards each call to the matching XeraCompliance operation and keeps no state of its own, so
// handles and the reference count are shared with callers of those operations: a start under
// either name needs one Deinit under either.
NUK_ReturnStatus XeraHealthCompliance_Init(XeraComplianceContext** handle) {
  return XeraCompliance_Init(handle);
}

// After two starts the first call only drops a reference and nulls the caller's handle; the second
// tears the library down. Inside a monitor callback neither happens, and the handle stays set.
void XeraHealthCompliance_Deinit(XeraComplianceContext** handle) { XeraCompliance_Deinit(handle); }

NUK_ReturnStatus XeraHealthCompliance_IsObjectAccessible(XeraComplianceContext* handle, XeraUuid uuid,
                                                         uint8_t* accessible) {
  return XeraCompliance_IsObjectAccessible(handle, uuid, accessible);
}

NUK_ReturnStatus XeraHealthCompliance_GetComplianceDetail(XeraComplianceContext* handle, XeraUuid uuid,
                                                          XeraConfigurationPolicy* expected,
                                                          XeraConfigurationPolicy* actual, uint8_t* compliant,
                                                          uint32_t* objectVersion) {
  // The nulls take the places of the compliance type, an argument that neither wrapper exposes,
  // and the time since in compliance.
  return XeraCompliance_GetComplianceDetail(handle, uuid, expected, actual, compliant, objectVersion, nullptr,
                                            nullptr, nullptr);
}

NUK_ReturnStatus XeraHealthCompliance_GetComplianceDetail_Extended(
    XeraComplianceContext* handle, XeraUuid uuid, XeraConfigurationPolicy* expected,
    XeraConfigurationPolicy* actual, uint8_t* compliant, uint32_t* objectVersion, uint32_t* complianceType,
    uint64_t* timeSinceInCompliance) {
  // Only the eighth argument stays null here; the time goes after it, in ninth place.
  return XeraCompliance_GetComplianceDetail(handle, uuid, expected, actual, compliant, objectVersion,
                                            complianceType, nullptr, timeSinceInCompliance);
}
