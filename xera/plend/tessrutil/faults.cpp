/*
 * Each function makes a fault, fills in its one identifying field and ends in the fault's Throw,
 * which must not return because the declarations are noreturn.
 */
#include "xeraplend/tessr_faults.h"

#include "kiv/base_types.h"

namespace XeraTessrUtil {

void ThrowSystemError(const std::string& message) {
  const auto fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
  fault->reason = message;
  fault->Throw();
}

void ThrowSystemError(const Lindrel::Service::Logger& log, const std::string& message) {
  // The message goes in as an argument, so a percent sign in it is not taken for a placeholder.
  log.Error("%1", message);
  ThrowSystemError(message);
}

void ThrowInvalidArgument(const std::string& property) {
  const auto fault = Lindrel::MakeRef<Quelo::Fault::InvalidArgument>();
  fault->invalidProperty = property;
  fault->Throw();
}

void ThrowInvalidDatastore(const std::string& name) {
  const auto fault = Lindrel::MakeRef<Kiv::Fault::InvalidDatastore>();
  fault->name = name;
  fault->Throw();
}

}  // namespace XeraTessrUtil
