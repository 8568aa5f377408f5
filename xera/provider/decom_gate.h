#pragma once

// One node or disk decommission at a time.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class DecomGate {
 public:
  explicit DecomGate(XeraSystemNukProvider& provider);
  ~DecomGate();
  DecomGate(const DecomGate&) = delete;
  DecomGate& operator=(const DecomGate&) = delete;

  // False, with the fault set, when another one runs; the caller holds the object mutex.
  bool BeginDecomOperation(const TaskRef& task, FaultRef& fault);
  void EndDecomOperation();
  bool InProgress() const;

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
