/*
 * Turns a code injected at a named fault point into the failure that a caller would see, either an
 * exception or a plain status. A code of 0 lets the operation go on.
 */
#include "fault_injection.h"

#include <stdexcept>
#include <string>

#include "base/faults.h"
#include "xeralib/exceptions.h"
#include "xeralib/fault_points.h"

namespace Trunctl {

void PassFaultPoint(std::string_view point) {
  const uint32_t code = Platform::Faults::Pass(point);
  if (code == 0) {
    return;
  }
  const std::string message = "Injected failure of " + std::string(point);
  switch (code) {
    case kInjectStorageException:
      // The point knows no disk, so the disk name stays empty.
      throw Lib::Xera::XeraStorageException(message, "");
    case kInjectRescanError:
      throw Lib::Xera::XeraExceptionRescanError(message, "");
    case kInjectTrunctlException:
      throw Lib::TrunctlException(message);
    case kInjectRuntimeError:
      throw std::runtime_error(message);
    // Code 1 and unlisted codes land here, so a nonzero code always throws.
    default:
      throw Lib::Xera::XeraCtlException(message);
  }
}

void PassXeraPoint(std::string_view operation) { PassFaultPoint("xeralib." + std::string(operation)); }

void PassNukCtlPoint(std::string_view operation) { PassFaultPoint("xeranukctl." + std::string(operation)); }

uint32_t PassNukCtlStatusPoint(std::string_view operation) {
  return Platform::Faults::Pass("xeranukctl." + std::string(operation));
}

}  // namespace Trunctl
