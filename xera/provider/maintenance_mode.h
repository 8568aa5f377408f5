#pragma once

// Entering and leaving maintenance mode over the node decommission.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class MaintenanceMode {
 public:
  explicit MaintenanceMode(XeraSystemNukProvider& provider);
  ~MaintenanceMode();
  MaintenanceMode(const MaintenanceMode&) = delete;
  MaintenanceMode& operator=(const MaintenanceMode&) = delete;

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
