// The compliance library's operations under the names that the host's scripting layer calls.

#include "xera_compliance.h"

NUK_ReturnStatus XeraHealthCompliance_Init(XeraComplianceContext** handle) {
  return XeraCompliance_Init(handle);
}

void XeraHealthCompliance_Deinit(XeraComplianceContext** handle) { XeraCompliance_Deinit(handle); }

NUK_ReturnStatus XeraHealthCompliance_IsObjectAccessible(XeraComplianceContext* handle, XeraUuid uuid,
                                                         uint8_t* accessible) {
  return XeraCompliance_IsObjectAccessible(handle, uuid, accessible);
}
