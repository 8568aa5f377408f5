#pragma once

// This node's decommission entry and the pending directory operations on it.

#include <cstdint>

#include "tessr_entry.h"
#include "xera_system_nuk_provider.h"

namespace Plendsvc {

class DecomEntries {
 public:
  explicit DecomEntries(XeraSystemNukProvider& provider);
  ~DecomEntries();
  DecomEntries(const DecomEntries&) = delete;
  DecomEntries& operator=(const DecomEntries&) = delete;

  // A notification of the per-operation subscription of this node's decommission entry.
  uint32_t DecomEntryStatusUpdate(const TESSREntryHeader* entry, uint32_t size, uint32_t status);

 private:
  XeraSystemNukProvider& provider_;
};

}  // namespace Plendsvc
