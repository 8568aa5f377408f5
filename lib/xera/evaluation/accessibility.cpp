// Whether an object can be used now: a strict majority of its votes is live, and its data is readable.

#include "base/uuid_format.h"
#include "evaluation/evaluate.h"
#include "pendra/log.h"

namespace {

// Answers whether an object is usable in two stages that share one tree. The first stage walks the
// leaves and tallies total and live votes in this struct, which the walk hands to its callback as
// an untyped argument. If the live votes reach a strict majority, the second stage runs the full
// evaluation and asks it just for data availability. A walk or evaluation that fails ends in a
// refusal, not in an error for the caller.
struct VoteCount {
  MemPool* pool;
  PxdbHandle* db;
  bool countTransient;
  bool log;
  uint32_t totalVotes;
  uint32_t liveVotes;
};

NUK_ReturnStatus XeraConfigAccess_CountVotes(XeraZobConfigNode* node, uint32_t /*depth*/, void* argument) {
  if (!XeraConfig_IsLeafType(node->type)) {
    return NUK_OK;
  }
  auto* count = static_cast<VoteCount*>(argument);
  const XeraComponentPolicy& attributes = node->component.policy;
  const uint32_t votes = attributes.nVotes == 0 ? 1 : attributes.nVotes;
  // The total grows before the liveness checks, so dead, skipped and diskless components still
  // raise the bar for a majority.
  count->totalVotes += votes;
  if ((attributes.transient != 0 && !count->countTransient) || !XeraConfig_IsComponentLive(node)) {
    return NUK_OK;
  }
  const XeraUuid& disk = node->component.diskUuid;
  PxdbObject* object = nullptr;
  if (XeraConfig_LookupObject(count->db, disk, PxdbObjectDisk, &object) == NUK_OK) {
    count->liveVotes += votes;
    Pxdb_FreePxdbObject(object);
  } else if (count->log) {
    Log("Could not find disk " XERA_UUID_FORMAT " for comp " XERA_UUID_FORMAT "(%lu)", XERA_UUID_ARGS(disk),
        XERA_UUID_ARGS(node->uuid), attributes.componentState);
  }
  return NUK_OK;
}

}  // namespace

bool XeraConfig_IsObjectAccessible(MemPool* pool, PxdbHandle* db, XeraZobConfigNode* root,
                                   uint32_t acceptFlags, uint64_t goneAfterSeconds, bool log) {
  VoteCount count{pool, db, (acceptFlags & XERA_EVAL_ACCEPT_TRANSIENT) != 0, log, 0, 0};
  XeraZobWalkState state;
  // A walk that stops early leaves the votes counted so far, which the evaluation below then refuses too.
  (void)XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst,
                                      XeraConfigAccess_CountVotes, nullptr, &count);

  // Integer division makes this a strict majority: 4 votes need 3 live and 5 also need 3. With no
  // votes at all, 0 is below 1 and the object is refused.
  if (count.liveVotes < count.totalVotes / 2 + 1) {
    if (log) {
      Log("Obj " XERA_UUID_FORMAT " does not have quorum. Avail %d total %d\n", XERA_UUID_ARGS(root->uuid),
          static_cast<int>(count.liveVotes), static_cast<int>(count.totalVotes));
    }
    return false;
  }
  bool available = false;
  // No policy outputs are requested, so there is nothing to free afterwards.
  const NUK_ReturnStatus status =
      XeraConfig_EvaluateTreeCore(db, pool, goneAfterSeconds, acceptFlags, root, false, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, &available);
  if (status != NUK_OK) {
    Log("Could not evaluate tree for accessibility: %s\n", NUK_ReturnStatusToString(status));
    return false;
  }
  if (!available && log) {
    Log("Obj " XERA_UUID_FORMAT " does not have data availability\n", XERA_UUID_ARGS(root->uuid));
  }
  return available;
}

// A null pool is replaced by a local one on the standard heap; if that cannot be set up, the
// answer is 0.
uint8_t XeraConfig_IsTreeAccessible(PxdbHandle* db, MemPool* pool, uint64_t goneAfterSeconds,
                                    uint32_t acceptFlags, XeraZobConfigNode* root) {
  MemPool heap{};
  if (pool == nullptr) {
    if (!MemPool_InitOnStdHeap(&heap)) {
      return 0;
    }
    pool = &heap;
  }
  return XeraConfig_IsObjectAccessible(pool, db, root, acceptFlags, goneAfterSeconds, false) ? 1 : 0;
}
