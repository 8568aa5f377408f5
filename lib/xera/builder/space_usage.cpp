// The space walks: each leaf's figures come from its component object, and each interior node folds its
// children's figures into its own by the rules of xera_config_tree.h.

#include "builder/space_usage.h"

#include <array>

#include "builder/lookups.h"
#include "pendra/log.h"
#include "xera_config_tree.h"

namespace {

// `reserved` is taken from the tree's policy, while the other two need the component's object.
struct Figures {
  uint64_t used;
  uint64_t adjustedUsed;
  uint64_t reserved;
};

// What a leaf occupies: its object's figures, or its reservation when it has no object to be had.
Figures LeafFigures(PxdbHandle* db, const XeraZobConfigNode* leaf) {
  const uint64_t reservation = leaf->component.policy.capacity.low;
  XeraConfigObjectPtr object;
  // Any failed fetch, not just a missing object, falls back to the reservation. The walk goes on
  // and its caller gets no error for it.
  if (XeraConfig_FetchComponent(db, leaf->uuid, &object) != NUK_OK) {
    return {reservation, reservation, reservation};
  }
  const TessrKRILObjectEntry& entry = object->info.component;
  return {entry.capacityUsed,
          XeraConfig_AdjustedUsed(entry.capacityUsed, entry.physCapacityUsed, reservation), reservation};
}

bool IsParityGroup(const XeraZobConfigNode* node) { return XeraConfig_ParityCount(node->type) != 0; }

// A parity group's largest member stands for each of its members; the group holds the data of them all.
NUK_ReturnStatus ToParityData(const XeraZobConfigNode* group, uint64_t* figure) {
  // `figure` is both input and output, so it must already hold the fold of all the children and
  // may be converted only once.
  return XeraConfig_ParityLogicalSize(*figure, XeraConfig_CountChildren(&group->children),
                                      XeraConfig_ParityCount(group->type),
                                      static_cast<uint32_t>(group->stripe.stripeBlockSize), figure)
             ? NUK_OK
             : NUK_BAD_PARAM;
}

// Six children of a type with two parity members give 4.
uint32_t DataMembersOf(const XeraZobConfigNode* group) {
  return XeraConfig_CountChildren(&group->children) - XeraConfig_ParityCount(group->type);
}

// A type without a fold rule cannot take figures from children, so meeting one as a parent stops
// the program.
XeraConfigSpaceFold FoldInto(const XeraZobConfigNode* parent) {
  const XeraConfigSpaceFold fold = XeraConfig_SpaceFoldOf(parent->type);
  if (fold == XeraConfigSpaceFold::kNone) {
    Panic_NotReached();
  }
  return fold;
}

// Slots by depth.
struct SpaceUsageWalk {
  PxdbHandle* db;
  bool skipWitnesses;
  uint32_t dataParts;
  // While a node is open, its slot gathers what its finished children fold into it. One slot for
  // each depth is enough because the walk has one open node at a time at any depth.
  std::array<uint64_t, kXeraZobMaxDepth> used;
  std::array<uint64_t, kXeraZobMaxDepth> adjustedUsed;
  std::array<uint64_t, kXeraZobMaxDepth> reserved;
  std::array<uint64_t, kXeraZobMaxDepth> addressSpace;

  // Runs on entry, because the slot still holds the figures of the previous sibling, which would
  // otherwise be folded in again.
  void Clear(uint32_t depth) {
    used[depth] = adjustedUsed[depth] = reserved[depth] = addressSpace[depth] = 0;
  }

  NUK_ReturnStatus ConvertParityGroup(const XeraZobConfigNode* group, uint32_t depth) {
    for (uint64_t* figure : {&used[depth], &adjustedUsed[depth], &reserved[depth]}) {
      if (NUK_ReturnStatus status = ToParityData(group, figure); status != NUK_OK) {
        return status;
      }
    }
    // The last group left that is not wholly transient sets the value; with no such group it stays
    // 0. `allTransient` is only read here, so it must have been worked out before the walk.
    if (XeraConfig_EvalNode(group)->allTransient != 1) {
      dataParts = DataMembersOf(group);
    }
    return NUK_OK;
  }

  // The rule comes from the parent's type, not the node's. Needs a depth above 0, since the
  // parent's slot is at depth - 1.
  void FoldIntoParent(const XeraZobConfigNode* node, uint32_t depth) {
    const XeraConfigSpaceFold fold = FoldInto(node->parent);
    used[depth - 1] = XeraConfig_FoldSpace(fold, used[depth - 1], used[depth]);
    adjustedUsed[depth - 1] = XeraConfig_FoldSpace(fold, adjustedUsed[depth - 1], adjustedUsed[depth]);
    reserved[depth - 1] = XeraConfig_FoldSpace(fold, reserved[depth - 1], reserved[depth]);
  }

  NUK_ReturnStatus Leave(const XeraZobConfigNode* node, uint32_t depth) {
    // Returns before the object is fetched and before the fold, so a skipped witness adds nothing
    // to its parent.
    if (node->type == XeraZobNodeType::kWitness && skipWitnesses) {
      return NUK_OK;
    }
    if (XeraConfig_IsLeafType(node->type)) {
      addressSpace[depth] = node->component.policy.addressSpace;
      const Figures figures = LeafFigures(db, node);
      used[depth] = figures.used;
      adjustedUsed[depth] = figures.adjustedUsed;
      reserved[depth] = figures.reserved;
    } else if (IsParityGroup(node)) {
      // Has to come before the fold below, so that the parent receives the group's data size and
      // not its largest member.
      if (NUK_ReturnStatus status = ConvertParityGroup(node, depth); status != NUK_OK) {
        return status;
      }
    }
    if (depth != 0) {
      FoldIntoParent(node, depth);
    }
    return NUK_OK;
  }

  // Only leaves store an address space; entering an interior node zeroes its slot. In a root over
  // a mirror over components, slots 0 and 1 are 0 and slot 2 gives the space of the last component
  // left.
  uint64_t ShallowestAddressSpace() const {
    for (uint64_t space : addressSpace) {
      if (space != 0) {
        return space;
      }
    }
    return 0;
  }
};

NUK_ReturnStatus EnterSpaceUsage(XeraZobConfigNode* /*node*/, uint32_t depth, void* walk) {
  static_cast<SpaceUsageWalk*>(walk)->Clear(depth);
  return NUK_OK;
}

NUK_ReturnStatus LeaveSpaceUsage(XeraZobConfigNode* node, uint32_t depth, void* walk) {
  return static_cast<SpaceUsageWalk*>(walk)->Leave(node, depth);
}

// Slot d + 1 holds the figure of depth d, so that the root folds into slot 0 without a test.
struct PhysicalSizeWalk {
  PxdbHandle* db;
  std::array<uint64_t, kXeraZobMaxDepth + 1> physical;

  // Without an object the larger of the two reservations stands in, so 100 and 300 bytes give 300.
  // The proportional one is read from the node's evaluation record, which must be filled in
  // beforehand.
  uint64_t ComponentBytes(const XeraZobConfigNode* component) const {
    XeraConfigObjectPtr object;
    if (XeraConfig_FetchComponent(db, component->uuid, &object) != NUK_OK) {
      const uint64_t reservation = component->component.policy.capacity.low;
      const uint64_t proportional = XeraConfig_EvalNode(component)->proportionalReservation;
      return reservation > proportional ? reservation : proportional;
    }
    return XeraConfig_PhysicalBytes(object->info.component.physCapacityUsed);
  }

  NUK_ReturnStatus Leave(const XeraZobConfigNode* node, uint32_t depth) {
    uint64_t& figure = physical[depth + 1];
    // Witnesses are left out here without a switch, unlike in the space usage walk.
    if (node->type == XeraZobNodeType::kWitness) {
      return NUK_OK;
    }
    if (node->type == XeraZobNodeType::kComponent) {
      figure = ComponentBytes(node);
    } else if (IsParityGroup(node)) {
      if (NUK_ReturnStatus status = ToParityData(node, &figure); status != NUK_OK) {
        return status;
      }
    }
    if (depth != 0) {
      // The parent is at depth - 1, so its figure is in slot `depth`. The root is not folded and
      // its result stays in slot 1.
      physical[depth] = XeraConfig_FoldSpace(FoldInto(node->parent), physical[depth], figure);
    }
    return NUK_OK;
  }
};

NUK_ReturnStatus EnterPhysicalSize(XeraZobConfigNode* /*node*/, uint32_t depth, void* walk) {
  static_cast<PhysicalSizeWalk*>(walk)->physical[depth + 1] = 0;
  return NUK_OK;
}

NUK_ReturnStatus LeavePhysicalSize(XeraZobConfigNode* node, uint32_t depth, void* walk) {
  return static_cast<PhysicalSizeWalk*>(walk)->Leave(node, depth);
}

template <typename T>
void Put(T* out, T value) {
  // A null pointer means that the caller does not want this figure.
  if (out != nullptr) {
    *out = value;
  }
}

}  // namespace

NUK_ReturnStatus XeraConfig_ComputeSpaceUsage(PxdbHandle* db, XeraZobConfigNode* root, bool skipWitnesses,
                                              uint64_t* used, uint64_t* adjustedUsed, uint64_t* reserved,
                                              uint64_t* componentAddressSpace, uint32_t* dataParts) {
  // The zeroes matter for depths that the walk never enters, since the search for an address space
  // reads every slot.
  SpaceUsageWalk walk{};
  walk.db = db;
  walk.skipWitnesses = skipWitnesses;
  XeraZobWalkState state;
  const NUK_ReturnStatus status = XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst,
                                                                EnterSpaceUsage, LeaveSpaceUsage, &walk);
  // The results are written even when the walk failed, and then hold only what was gathered up to
  // that point, so the status has to be checked before they are used.
  Put(used, walk.used[0]);
  Put(adjustedUsed, walk.adjustedUsed[0]);
  Put(reserved, walk.reserved[0]);
  Put(componentAddressSpace, walk.ShallowestAddressSpace());
  Put(dataParts, walk.dataParts);
  return status;
}

NUK_ReturnStatus XeraConfig_GetPhysicalSize(PxdbHandle* db, XeraZobConfigNode* root, uint64_t* physical) {
  PhysicalSizeWalk walk{};
  walk.db = db;
  XeraZobWalkState state;
  const NUK_ReturnStatus status = XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst,
                                                                EnterPhysicalSize, LeavePhysicalSize, &walk);
  // Slot 1 is the root's, one above its depth of 0. As above, it is written whatever the status.
  Put(physical, walk.physical[1]);
  return status;
}
