#pragma once

// One node or disk decommission at a time: a node decommission, a disk or mapping removal or an evacuating
// unmount passes this gate first and opens it again when it ends, on every path. `EvacuateNode` does not
// pass it.

#include <cstdint>

#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class DecomGate {
 public:
  explicit DecomGate(XeraSystemNukProvider& provider);
  ~DecomGate();
  DecomGate(const DecomGate&) = delete;
  DecomGate& operator=(const DecomGate&) = delete;

  // False, with the fault set, when another one runs; the caller holds the object mutex. The fault is
  // the one of 0x0BAD00DA, even without a task; a given task gets its progress set to 100.
  bool BeginDecomOperation(const TaskRef& task, FaultRef& fault);
  // The caller holds the object mutex, for these two as well.
  void EndDecomOperation();
  bool InProgress() const;

 private:
  XeraSystemNukProvider& provider_;
  bool inProgress_ = false;  // Guarded by the object mutex.
};

}  // namespace Plendsvc
