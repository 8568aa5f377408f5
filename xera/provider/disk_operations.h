#pragma once

// Adding, initialising, removing and unmounting disks through the bridge.

#include <cstdint>
#include <string>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class DiskOperations {
 public:
  explicit DiskOperations(XeraSystemNukProvider& provider);
  ~DiskOperations();
  DiskOperations(const DiskOperations&) = delete;
  DiskOperations& operator=(const DiskOperations&) = delete;

  // The library's disk-operation progress function (task text, total, index, done), on its threads.
  static void DiskOpProgressCallback(const std::string& task, int32_t total, int32_t index, int32_t done);

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
