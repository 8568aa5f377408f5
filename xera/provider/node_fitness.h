#pragma once

// This node's fitness: the local objects and the scores published for them.

#include <cstdint>

#include "tessr_entry.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class NodeFitness {
 public:
  explicit NodeFitness(XeraSystemNukProvider& provider);
  ~NodeFitness();
  NodeFitness(const NodeFitness&) = delete;
  NodeFitness& operator=(const NodeFitness&) = delete;

  // The local-object subscription was installed (true) or removed (false).
  void OnLocalObjectSubscription(bool installed);
  void LocalObjectEntryUpdated(const TESSREntryHeader* entry, uint32_t status);

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
