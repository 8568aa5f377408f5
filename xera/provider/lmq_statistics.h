#pragma once

// This host's LMQ statistics.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class LmqStatistics {
 public:
  explicit LmqStatistics(XeraSystemNukProvider& provider);
  ~LmqStatistics();
  LmqStatistics(const LmqStatistics&) = delete;
  LmqStatistics& operator=(const LmqStatistics&) = delete;

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
