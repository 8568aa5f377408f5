#pragma once

// The faults that the provider raises, each made and thrown in one place.

#include <string>

#include "kiv/base_types.h"
#include "lindrel/ref.h"

namespace Plendsvc {

// `Quelo::Fault::SystemError` with the reason.
[[noreturn]] inline void ThrowSystemError(const std::string& reason) {
  const auto fault = Lindrel::MakeRef<Quelo::Fault::SystemError>();
  fault->reason = reason;
  fault->Throw();
}

// `Quelo::Fault::InvalidArgument` naming the property (empty for the whole argument).
[[noreturn]] inline void ThrowInvalidArgument(const std::string& property) {
  const auto fault = Lindrel::MakeRef<Quelo::Fault::InvalidArgument>();
  if (!property.empty()) {
    fault->invalidProperty = property;
  }
  fault->Throw();
}

// A fault without fields of its own.
template <typename Fault>
[[noreturn]] void ThrowFault() {
  Lindrel::MakeRef<Fault>()->Throw();
}

}  // namespace Plendsvc
