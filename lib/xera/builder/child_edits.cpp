// Child edits, and the RAID_1 record of which mirror fixes which, kept in step with the positions.

#include "builder/child_edits.h"

#include <algorithm>
#include <span>

#include "pendra/log.h"
#include "xera_config_tree.h"

namespace {

// An entry holds two positions: the source that fixes this child in the high 16 bits and the
// target this child fixes in the low 16. Pack(1, 2) gives 0x00010002.
constexpr uint32_t kHalfBits = 16;

uint32_t SourceOf(uint32_t entry) { return entry >> kHalfBits; }
uint32_t TargetOf(uint32_t entry) { return entry & kXeraPointFixNone; }
uint32_t Pack(uint32_t source, uint32_t target) { return source << kHalfBits | target; }

bool IsRaid1(const XeraZobConfigNode* node) {
  return node != nullptr && node->type == XeraZobNodeType::kRaid1;
}

// Where a recorded position goes when the child at `removed` leaves: its partner is gone with it.
uint32_t PositionAfterRemoval(uint32_t position, uint32_t removed) {
  // The mark for none is tested first because it is larger than real positions and would otherwise
  // be decremented into one. With child 1 removed, 0 stays 0, 1 becomes none and 2 becomes 1.
  if (position == kXeraPointFixNone || position < removed) {
    return position;
  }
  return position == removed ? kXeraPointFixNone : position - 1;
}

uint32_t PositionAfterInsertion(uint32_t position, uint32_t inserted) {
  // Adding one to the mark for none would carry out of its 16 bits, so it is kept as it is.
  return position == kXeraPointFixNone || position < inserted ? position : position + 1;
}

// Both halves of an entry moved by `move`; an unset entry becomes one without a pair.
template <typename Move>
uint32_t Renumbered(uint32_t entry, Move move) {
  // An unset entry does not hold two positions, so it must be caught before it is split.
  if (entry == kXeraPointFixUnset) {
    return kXeraPointFixNoPair;
  }
  return Pack(move(SourceOf(entry)), move(TargetOf(entry)));
}

// Positions past the end of the array read as unset.
uint32_t EntryAt(const Raid1ReadWeights& record, uint32_t position) {
  return position < record.count ? record.weights[position] : kXeraPointFixUnset;
}

// Pointer and count are cleared together, since a null array is what the other functions take for
// no record.
void FreeRecord(MemPool* pool, Raid1ReadWeights* record) {
  pool->Free(record->weights);
  record->weights = nullptr;
  record->count = 0;
}

// Leaves count alone: callers still need the old length to fill the new entries, and set count
// once those are written. On failure the record keeps its old pointer.
bool ResizeArray(MemPool* pool, Raid1ReadWeights* record, uint32_t count) {
  auto* weights = static_cast<uint32_t*>(pool->Reallocate(record->weights, sizeof(uint32_t) * count));
  if (weights == nullptr) {
    return false;
  }
  record->weights = weights;
  return true;
}

// The child at `removed` has left, and `remaining` children stay. Entries move down in place, reading
// ahead of what they overwrite, and the array then takes its new length.
NUK_ReturnStatus ForgetPosition(MemPool* pool, Raid1ReadWeights* record, uint32_t removed,
                                uint32_t remaining) {
  // A removal does not create a record, whereas an append does.
  if (record->weights == nullptr) {
    return NUK_OK;
  }
  if (remaining == 0) {
    FreeRecord(pool, record);
    return NUK_OK;
  }
  const auto move = [removed](uint32_t position) { return PositionAfterRemoval(position, removed); };
  // The record may be shorter than the list of children. With 2 entries, child 0 removed and 3
  // children left, k = 0 takes entry 1, k = 1 reads past the end and gets no pair, and the fill
  // below adds the third.
  const uint32_t inPlace = std::min(record->count, remaining);
  for (uint32_t k = 0; k < inPlace; k++) {
    record->weights[k] = Renumbered(EntryAt(*record, k < removed ? k : k + 1), move);
  }
  if (!ResizeArray(pool, record, remaining)) {
    // The entries have already moved, so the count is cut to those that were rewritten and a stale
    // last entry is not read again.
    record->count = inPlace;
    return NUK_NO_MEMORY;
  }
  std::fill(record->weights + inPlace, record->weights + remaining, kXeraPointFixNoPair);
  record->count = remaining;
  return NUK_OK;
}

// A child has been appended, so that there are `children` now; the new one has no pair yet.
NUK_ReturnStatus MakeRoomAtEnd(MemPool* pool, Raid1ReadWeights* record, uint32_t children) {
  const uint32_t inserted = children - 1;
  const uint32_t oldCount = record->count;
  if (!ResizeArray(pool, record, children)) {
    return NUK_NO_MEMORY;
  }
  const auto move = [inserted](uint32_t position) { return PositionAfterInsertion(position, inserted); };
  for (uint32_t k = 0; k < inserted; k++) {
    // Slots past the old count hold whatever the reallocation left there, so they are written
    // without being read.
    record->weights[k] = k < oldCount ? Renumbered(record->weights[k], move) : kXeraPointFixNoPair;
  }
  record->weights[inserted] = kXeraPointFixNoPair;
  record->count = children;
  return NUK_OK;
}

// The child at the position that one half of `child`'s entry names; null when there is none.
XeraZobConfigNode* PartnerOf(const XeraZobConfigNode* child, uint32_t (*half)(uint32_t)) {
  const XeraZobConfigNode* parent = child->parent;
  if (!IsRaid1(parent)) {
    return nullptr;
  }
  const Raid1ReadWeights& record = parent->raid1.pointFixTargets;
  const uint32_t entry = EntryAt(record, XeraConfig_ChildIndex(parent, child));
  // The record can name positions that the group does not have, and XeraConfig_ChildAt panics past
  // the last child, so the position is checked against the number of children first.
  if (entry == kXeraPointFixUnset || half(entry) == kXeraPointFixNone ||
      half(entry) >= XeraConfig_CountChildren(&parent->children)) {
    return nullptr;
  }
  return XeraConfig_ChildAt(parent, half(entry));
}

bool RecordsNoPair(const Raid1ReadWeights& record) {
  const std::span<const uint32_t> entries(record.weights, record.count);
  return std::all_of(entries.begin(), entries.end(), [](uint32_t entry) {
    return entry == kXeraPointFixUnset || entry == kXeraPointFixNoPair;
  });
}

NUK_ReturnStatus DropEmptyPointFixStep(XeraZobConfigNode* node, uint32_t /*depth*/, void* pool) {
  XeraConfigRaid1_DropEmptyPointFix(node, static_cast<MemPool*>(pool));
  return NUK_OK;
}

}  // namespace

// The child must be in the node's list; otherwise this panics.
uint32_t XeraConfig_ChildIndex(const XeraZobConfigNode* node, const XeraZobConfigNode* child) {
  uint32_t position = 0;
  for (const XeraZobConfigNode* sibling : XeraConfigChildren(node)) {
    if (sibling == child) {
      return position;
    }
    position++;
  }
  Panic_NotReached();
}

XeraZobConfigNode* XeraConfig_ChildAt(const XeraZobConfigNode* node, uint32_t position) {
  for (XeraZobConfigNode* child : XeraConfigChildren(node)) {
    // Compares before decrementing, so position 0 returns at once; a position past the last child
    // panics.
    if (position-- == 0) {
      return child;
    }
  }
  Panic_NotReached();
}

// Takes the child out without freeing it, then renumbers the pairs. With three mirrors where 0
// fixes 2, removing 1 turns entry 0's target into 1 and moves entry 2 to place 1, still with
// source 0. If memory runs out, the child is out all the same. The read weights are not
// renumbered.
NUK_ReturnStatus XeraConfig_RemoveChildNode(MemPool* pool, XeraZobConfigNode* child) {
  XeraZobConfigNode* parent = child->parent;
  if (parent == nullptr) {
    return NUK_OK;
  }
  // Must come before Unlink, since the position is found by walking the siblings.
  const uint32_t removed = XeraConfig_ChildIndex(parent, child);
  child->siblings.Unlink();
  child->parent = nullptr;
  if (!IsRaid1(parent)) {
    return NUK_OK;
  }
  return ForgetPosition(pool, &parent->raid1.pointFixTargets, removed,
                        XeraConfig_CountChildren(&parent->children));
}

NUK_ReturnStatus XeraConfig_AddChildNode(MemPool* pool, XeraZobConfigNode* parent, XeraZobConfigNode* child) {
  // Linked first, because MakeRoomAtEnd expects a count that includes the new child. If it fails,
  // the child remains linked.
  XeraConfig_LinkChild(parent, child);
  if (!IsRaid1(parent)) {
    return NUK_OK;
  }
  return MakeRoomAtEnd(pool, &parent->raid1.pointFixTargets, XeraConfig_CountChildren(&parent->children));
}

// The replacement takes over the child's position, and pairs are recorded by position, so the
// record stays valid and now refers to the replacement.
void XeraConfig_ReplaceChildNode(MemPool* /*pool*/, XeraZobConfigNode* child,
                                 XeraZobConfigNode* replacement) {
  if (child->parent == nullptr) {
    return;
  }
  replacement->parent = child->parent;
  // The old child marks the place, so it may be unlinked only after the insertion.
  replacement->siblings.InsertBefore(&child->siblings);
  child->siblings.Unlink();
  child->parent = nullptr;
}

// Needs a record that already covers both positions, such as XeraConfig_AddChildNode leaves
// behind; it does not create or grow one.
NUK_ReturnStatus XeraConfigRaid1_SetPointFix(XeraZobConfigNode* node, uint32_t source, uint32_t target) {
  if (!IsRaid1(node)) {
    return NUK_BAD_PARAM;
  }
  Raid1ReadWeights& record = node->raid1.pointFixTargets;
  // A position must also fit its half of an entry, beside the mark for none.
  if (record.weights == nullptr || source >= record.count || target >= record.count ||
      source >= kXeraPointFixNone || target >= kXeraPointFixNone) {
    return NUK_BAD_PARAM;
  }
  // Both sides are written so that either mirror can find the other. For source 0 and target 2,
  // entry 0 names target 2 and entry 2 names source 0.
  record.weights[source] = Pack(kXeraPointFixNone, target);
  record.weights[target] = Pack(source, kXeraPointFixNone);
  return NUK_OK;
}

NUK_ReturnStatus XeraConfigRaid1_SetPointFixNodes(XeraZobConfigNode* source, XeraZobConfigNode* target) {
  XeraZobConfigNode* parent = source->parent;
  // Both must share a parent, or XeraConfig_ChildIndex would panic on the one that is not found.
  if (parent == nullptr || target->parent != parent) {
    return NUK_BAD_PARAM;
  }
  return XeraConfigRaid1_SetPointFix(parent, XeraConfig_ChildIndex(parent, source),
                                     XeraConfig_ChildIndex(parent, target));
}

// The mirror that fixes this child, or null if there is none or the parent is not a RAID_1.
XeraZobConfigNode* XeraConfigRaid1_PointFixSource(const XeraZobConfigNode* child) {
  return PartnerOf(child, SourceOf);
}

XeraZobConfigNode* XeraConfigRaid1_PointFixTarget(const XeraZobConfigNode* child) {
  return PartnerOf(child, TargetOf);
}

void XeraConfigRaid1_DropEmptyPointFix(XeraZobConfigNode* node, MemPool* pool) {
  // Other node types are ignored, which lets the tree walk call this on every node.
  if (!IsRaid1(node)) {
    return;
  }
  Raid1ReadWeights& record = node->raid1.pointFixTargets;
  if (record.weights != nullptr && RecordsNoPair(record)) {
    FreeRecord(pool, &record);
  }
}

NUK_ReturnStatus XeraConfig_DropEmptyPointFixTree(MemPool* pool, XeraZobConfigNode* root) {
  XeraZobWalkState state;
  return XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst, DropEmptyPointFixStep,
                                       nullptr, pool);
}

// Returns kXeraReadWeightSet when a weight was stored and NUK_OK when the node is not a RAID_1 and
// nothing was done, so the two outcomes can be told apart.
NUK_ReturnStatus XeraConfigRaid1_SetReadWeight(MemPool* pool, XeraZobConfigNode* node, uint32_t position,
                                               uint32_t weight) {
  if (!IsRaid1(node)) {
    return NUK_OK;
  }
  const uint32_t children = XeraConfig_CountChildren(&node->children);
  if (position >= children) {
    return NUK_BAD_PARAM;
  }
  Raid1ReadWeights& weights = node->raid1.readWeightList;
  // A list that is too short grows to one weight per child, with zeros in the gap: weight 7 at
  // position 2 of three children turns an empty list into 0, 0, 7.
  if (weights.count <= position) {
    if (!ResizeArray(pool, &weights, children)) {
      return NUK_NO_MEMORY;
    }
    std::fill(weights.weights + weights.count, weights.weights + children, 0);
    weights.count = children;
  }
  weights.weights[position] = weight;
  return kXeraReadWeightSet;
}
