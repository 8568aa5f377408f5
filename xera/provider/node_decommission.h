#pragma once

// This node leaving the cluster's storage: the state machine over its decommission entry.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class NodeDecommission {
 public:
  explicit NodeDecommission(XeraSystemNukProvider& provider);
  ~NodeDecommission();
  NodeDecommission(const NodeDecommission&) = delete;
  NodeDecommission& operator=(const NodeDecommission&) = delete;

  bool IsDecommissionInProgress();
  void RestoreDecomState();

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
