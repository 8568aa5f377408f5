#include "fault_injection.h"

#include <stdexcept>
#include <string>

#include "base/faults.h"
#include "xeralib/exceptions.h"
#include "xeralib/fault_points.h"

namespace Trunctl {

void PassXeraPoint(std::string_view operation) {
  const std::string point = "xeralib." + std::string(operation);
  const uint32_t code = Platform::Faults::Pass(point);
  if (code == 0) {
    return;
  }
  const std::string message = "Injected failure of " + point;
  switch (code) {
    case kInjectStorageException:
      throw Lib::Xera::XeraStorageException(message, "");
    case kInjectRescanError:
      throw Lib::Xera::XeraExceptionRescanError(message, "");
    case kInjectTrunctlException:
      throw Lib::TrunctlException(message);
    case kInjectRuntimeError:
      throw std::runtime_error(message);
    default:
      throw Lib::Xera::XeraCtlException(message);
  }
}

}  // namespace Trunctl
