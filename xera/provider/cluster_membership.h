#pragma once

// Joining and leaving the storage cluster.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class ClusterMembership {
 public:
  explicit ClusterMembership(XeraSystemNukProvider& provider);
  ~ClusterMembership();
  ClusterMembership(const ClusterMembership&) = delete;
  ClusterMembership& operator=(const ClusterMembership&) = delete;

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
