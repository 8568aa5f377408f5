// The fault points with C linkage, for the Python tests' ctypes.

#include "base/faults.h"

namespace Faults = Platform::Faults;

XERA_C_EXPORT void XeraFaults_Fail(const char* prefix, uint64_t nth, uint32_t code, uint64_t times) {
  Faults::Fail(prefix, nth, code, times);
}
XERA_C_EXPORT void XeraFaults_Block(const char* prefix, uint64_t nth) { Faults::Block(prefix, nth); }
XERA_C_EXPORT void XeraFaults_Release() { Faults::Release(); }
XERA_C_EXPORT void XeraFaults_Reset() { Faults::Reset(); }
XERA_C_EXPORT uint64_t XeraFaults_Calls(const char* prefix) { return Faults::Calls(prefix); }
XERA_C_EXPORT uint64_t XeraFaults_Fired() { return Faults::Fired(); }
