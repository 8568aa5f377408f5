// The decommissioning states that keep a node or disk from taking new components.

#include "placement_rules.h"

namespace {

// 0 and 5 mean none or cancelled; every value that is not listed means neither.
constexpr bool IsActive(uint32_t state) { return (state >= 1 && state <= 4) || (state >= 7 && state <= 10); }
constexpr bool IsActiveOrComplete(uint32_t state) {
  return IsActive(state) || state == 6 || state == kPxdbNoDecomState;
}

// The object's state, or none for an object that is neither a node nor a disk.
bool StateOf(const PxdbObject* object, uint32_t* state) {
  if (Pxdb::IsNode(object)) {
    *state = object->info.node.decomState.decomState;
    return true;
  }
  if (Pxdb::IsDisk(object)) {
    *state = object->info.disk->decomState.decomState;
    return true;
  }
  return false;
}

}  // namespace

bool Pxdb_IsDecomActive(const PxdbObject* object) {
  uint32_t state = 0;
  return StateOf(object, &state) && IsActive(state);
}

bool Pxdb_IsDecomActiveOrComplete(const PxdbObject* object) {
  uint32_t state = 0;
  return StateOf(object, &state) && IsActiveOrComplete(state);
}
