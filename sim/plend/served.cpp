#include "served.h"

#include "kiv/base_types.h"

namespace SimPlend {

void ThrowInvalidArgument(const char* parameter) {
  Lindrel::Ref<Quelo::Fault::InvalidArgument> fault(new Quelo::Fault::InvalidArgument());
  fault->invalidProperty = parameter;
  fault->Throw();
}

}  // namespace SimPlend
