#pragma once

// What both passes that push a policy down a tree share: a level record for each depth, holding the
// policy values that apply below it, and the resizing of one component from its level.

#include <array>
#include <cstdint>

#include "status/return_status.h"
#include "xera_config_eval.h"
#include "xera_config_tree.h"

class XeraPolicyWalk {
 public:
  // Level 0 takes the policy, whose texts and lists it only points at, and the object's size.
  XeraPolicyWalk(const XeraConfigurationPolicy& policy, uint64_t addressSpace);

  XeraConfigEvalLevel& Level(uint32_t depth) { return levels_[depth]; }
  // Whether a reservation moved anywhere. A walk that ended early leaves the changes of the levels still
  // open unfolded, and they count too.
  bool Changed() const;

  // After a node at `depth`: its changes count for its parent, and its children's record is cleared for
  // the next node's children.
  void Leave(uint32_t depth);

 private:
  std::array<XeraConfigEvalLevel, kXeraZobMaxDepth> levels_{};
};

// Where a child sits under its parent, and how many siblings share the parent's bytes.
struct XeraChildPlace {
  uint32_t position;
  uint32_t count;
};
XeraChildPlace XeraConfig_PlaceOf(const XeraZobConfigNode* child);

// Sets a component's address space and reservations from its level, and marks the level changed when a
// reservation moved. A transient component is left alone.
void XeraConfig_ResizeComponent(XeraZobConfigNode* component, XeraConfigEvalLevel* level);

// The read cache that `cacheReservation` parts per million reserve of `size` bytes.
uint64_t XeraConfig_ReadCacheBytes(uint32_t cacheReservation, uint64_t size);

// ceil(value / count) in 32 bits.
uint32_t XeraConfig_SplitCacheReservation(uint32_t value, uint32_t count);

bool XeraConfig_IsTransient(const XeraZobConfigNode* node);

// The walk's callbacks log this for a step that fails, before the walk ends.
void XeraConfig_LogStepFailure(NUK_ReturnStatus status);
