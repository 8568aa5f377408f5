#pragma once

// Host status, runtime information and the resynchronisation rate.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class RuntimeInfo {
 public:
  explicit RuntimeInfo(XeraSystemNukProvider& provider);
  ~RuntimeInfo();
  RuntimeInfo(const RuntimeInfo&) = delete;
  RuntimeInfo& operator=(const RuntimeInfo&) = delete;

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
