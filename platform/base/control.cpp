// The fault points with C linkage, for the Python tests' ctypes.

#include <algorithm>
#include <cstring>
#include <string>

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

// The most recent matching calls, oldest first, one a line. Returns the text's length; copies as much of it
// as fits into `text` (with its terminating zero) when `capacity` is not 0.
XERA_C_EXPORT size_t XeraFaults_History(const char* prefix, char* text, size_t capacity) {
  std::string lines;
  for (const std::string& point : Faults::History(prefix)) {
    lines += lines.empty() ? "" : "\n";
    lines += point;
  }
  if (capacity > 0) {
    const size_t copied = std::min(lines.size(), capacity - 1);
    std::memcpy(text, lines.data(), copied);
    text[copied] = '\0';
  }
  return lines.size();
}
