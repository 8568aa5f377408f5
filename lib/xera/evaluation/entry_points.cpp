// The ways into the evaluator: an object's actual policy, replica consolidation and the marking of
// redundant copies.

#include <algorithm>
#include <cstring>

#include "eval_walk.h"
#include "evaluation/evaluate.h"
#include "evaluation/quorum.h"
#include "pendra/hash_map.h"
#include "pendra/log.h"
#include "policy/uuid_list.h"

namespace {

// Runs the tree walk for three kinds of caller and turns the root level into their results. Each
// entry point clears a context, walks the tree with it and reads levels[0], where the walk leaves
// the object's result. The policy evaluation can then cap the failures to tolerate by a quorum
// analysis, which edits the root level in place, so the policy before quorum has to be copied out
// first. Consolidation hands the whole context back to its caller, while marking redundant copies
// returns just a status.
constexpr char kUnknownStorageType[] = "Unknown";
constexpr size_t kFdUsageEntries = 256;
constexpr uint32_t kWholeObjectPercent = 100;

using Wide = unsigned __int128;

// The context is some 72 KiB in the caller's frame: cleared once, and never copied.
void StartContext(XeraConfigEvalContext* context, PxdbHandle* db, MemPool* pool, uint64_t goneAfterSeconds,
                  uint32_t acceptFlags) {
  // Zeroing leaves the lists empty, the usage map null and the marking flag off, so entry points
  // set their extras after this call. A reused context loses its old pointers here, so whatever
  // they own must be released first.
  std::memset(static_cast<void*>(context), 0, sizeof *context);
  context->db = db;
  context->pool = pool;
  context->goneAfterSeconds = goneAfterSeconds;
  context->acceptFlags = acceptFlags;
}

NUK_ReturnStatus WalkTree(XeraConfigEvalContext* context, XeraZobConfigNode* root) {
  const NUK_ReturnStatus status = XeraConfigEval_Walk(context, root);
  if (status != NUK_OK) {
    Warning("Tree evaluation failed: %s\n", NUK_ReturnStatusToString(status));
  }
  return status;
}

// An object that can be read is at least one copy.
void FixUpRedundancy(XeraConfigEvalLevel* root) {
  // An object that is not available keeps its redundancy of 0.
  if (root->redundancy == 0 && root->available) {
    root->redundancy = 1;
  }
}

uint32_t PercentOf(uint64_t part, uint64_t whole) {
  // The product is formed in 128 bits because a large byte count times 100 can pass 64 bits. The
  // result rounds down, so 1 of 3 gives 33, and the whole must not be 0.
  return static_cast<uint32_t>(Wide{part} * kWholeObjectPercent / whole);
}

// The actual policy: the root level's, with the disks in use as its affinity and a storage type of its own.
// Until the text is copied the output points at none, so that a caller who frees it after a failure frees
// only what came from the pool.
NUK_ReturnStatus FillPolicy(MemPool* pool, const XeraConfigEvalLevel* root, XeraConfigurationPolicy* policy) {
  *policy = root->policy;
  // The struct copy brought along the level's own pointers. They are dropped before anything can
  // fail, or the caller could free a static string.
  policy->storageType = nullptr;
  policy->affinity = {};
  NUK_ReturnStatus status = XeraConfigUuidList_AddAll(pool, &policy->affinity, &root->disks);
  if (status != NUK_OK) {
    return status;
  }
  const char* storageType =
      root->policy.storageType != nullptr ? root->policy.storageType : kUnknownStorageType;
  const size_t length = std::strlen(storageType) + 1;
  // A null pool counts as out of memory, so asking for a policy requires a pool.
  auto* copy = static_cast<char*>(pool != nullptr ? pool->Allocate(length) : nullptr);
  if (copy == nullptr) {
    return NUK_NO_MEMORY;
  }
  std::memcpy(copy, storageType, length);
  policy->storageType = copy;
  // An object of size 0 has no ratio to compute and is reported as fully reserved, which also
  // keeps the division away from 0.
  if (root->size != 0) {
    policy->proportionalCapacity.low = PercentOf(root->policy.capacity.low, root->size);
    policy->proportionalCapacity.high = PercentOf(root->policy.capacity.high, root->size);
  } else {
    policy->proportionalCapacity = {kWholeObjectPercent, kWholeObjectPercent};
  }
  return NUK_OK;
}

// An object tolerates host failures only while a strict majority of its fault domains survives, and failures
// inside them only as far as the hosts of the surviving ones allow.
NUK_ReturnStatus CapToQuorum(XeraConfigEvalContext* context, XeraZobConfigNode* root) {
  // The summary carries the acceptance flags in and the counts out, and it is freed on both the
  // failure and the success path.
  XeraConfigQuorumSummary summary{};
  summary.acceptFlags = context->acceptFlags;
  const NUK_ReturnStatus status = XeraConfig_QuorumAnalyzer(
      context->db, context->pool, root, context->goneAfterSeconds, nullptr, nullptr, nullptr, &summary);
  if (status != NUK_OK) {
    Log("Failed to analyze quorum: %s\n", NUK_ReturnStatusToString(status));
    XeraConfigQuorum_FreeSummary(context->pool, &summary);
    return status;
  }
  XeraConfigurationPolicy& policy = context->levels[0].policy;
  // The signed division makes 0 domains give 0, where unsigned arithmetic would wrap to a huge
  // bound. With 3 domains the bound is 1, with 4 still 1, and with 5 it is 2.
  const auto hostBound = static_cast<uint32_t>(static_cast<int32_t>(summary.faultDomainCount - 1) / 2);
  policy.hostFailuresToTolerate = std::min(policy.hostFailuresToTolerate, hostBound);
  // Uses the host count just capped, which keeps twice that number below the domain count. For 5
  // domains with 1 host failure tolerated, 3 domains remain; at 2 hosts each that is 6 hosts, and
  // (6 - 1) >> 1 allows 2 failures inside them.
  const uint32_t survivingDomains = summary.faultDomainCount - 2 * policy.hostFailuresToTolerate;
  const uint32_t subBound = (survivingDomains * summary.minHostsPerFaultDomain - 1) >> 1;
  policy.subFailuresToTolerate = std::min(policy.subFailuresToTolerate, subBound);
  XeraConfigQuorum_FreeSummary(context->pool, &summary);
  return NUK_OK;
}

// Lets callers pass null for results they do not need.
template <typename T, typename V>
void Put(T* output, V value) {
  if (output != nullptr) {
    *output = static_cast<T>(value);
  }
}

}  // namespace

// Every output pointer may be null. On failure the two policies can be partly filled, and their
// affinity and storage type remain the caller's to free.
NUK_ReturnStatus XeraConfig_EvaluateTreeCore(PxdbHandle* db, MemPool* pool, uint64_t goneAfterSeconds,
                                             uint32_t acceptFlags, XeraZobConfigNode* root,
                                             bool analyzeQuorum, XeraConfigurationPolicy* afterQuorum,
                                             XeraConfigurationPolicy* beforeQuorum, uint64_t* tally,
                                             uint64_t* size, bool* wellFormed, uint32_t* redundancy,
                                             bool* available) {
  XeraConfigEvalContext context;
  StartContext(&context, db, pool, goneAfterSeconds, acceptFlags);
  XeraConfigEvalLevel* rootLevel = &context.levels[0];
  // Whatever happens below, the outputs then hold only what the pool gave them.
  for (XeraConfigurationPolicy* policy : {afterQuorum, beforeQuorum}) {
    if (policy != nullptr) {
      policy->affinity = {};
      policy->storageType = nullptr;
    }
  }

  NUK_ReturnStatus status = WalkTree(&context, root);
  if (status == NUK_OK) {
    FixUpRedundancy(rootLevel);
    // Size is written as soon as the walk succeeds, so it can be set even when a later step fails.
    // The remaining scalar outputs are written only on full success and otherwise keep the
    // caller's values.
    Put(size, rootLevel->size);
    if (beforeQuorum != nullptr) {
      status = FillPolicy(pool, rootLevel, beforeQuorum);
    }
  }
  if (status == NUK_OK && analyzeQuorum) {
    // Lowers the failure counts in the root level itself, so it must come after beforeQuorum is
    // filled and before afterQuorum is.
    status = CapToQuorum(&context, root);
  }
  if (status == NUK_OK && afterQuorum != nullptr) {
    status = FillPolicy(pool, rootLevel, afterQuorum);
  }
  if (status == NUK_OK) {
    Put(tally, rootLevel->tally);
    Put(wellFormed, rootLevel->wellFormed);
    Put(redundancy, rootLevel->redundancy);
    Put(available, rootLevel->available);
  }
  // Reached on success and failure alike, after the policies have taken what they need from the
  // root's lists.
  XeraConfigEval_FreeLevelLists(pool, rootLevel);
  return status;
}

NUK_ReturnStatus XeraConfig_EvaluateTree(PxdbHandle* db, MemPool* pool, uint64_t goneAfterSeconds,
                                         uint32_t acceptFlags, XeraZobConfigNode* root, bool analyzeQuorum,
                                         XeraConfigurationPolicy* afterQuorum,
                                         XeraConfigurationPolicy* beforeQuorum, uint64_t* tally,
                                         uint64_t* size, bool* wellFormed, uint32_t* redundancy) {
  return XeraConfig_EvaluateTreeCore(db, pool, goneAfterSeconds, acceptFlags, root, analyzeQuorum,
                                     afterQuorum, beforeQuorum, tally, size, wellFormed, redundancy, nullptr);
}

// The results stay in the caller's context: the levels and the bytes used per fault domain.
// Nothing is released here, even when the walk fails, so the map is the caller's to free.
NUK_ReturnStatus XeraConfig_EvalTreeReplConsolidation(PxdbHandle* db, MemPool* pool,
                                                      uint64_t goneAfterSeconds, uint32_t acceptFlags,
                                                      XeraZobConfigNode* root,
                                                      XeraConfigEvalContext* context) {
  StartContext(context, db, pool, goneAfterSeconds, acceptFlags);
  // Has to follow StartContext, which would wipe the pointer. A non-null map is what makes
  // XeraConfigEval_Component add up physical bytes.
  context->fdUsage = HashMap_AllocMap(kFdUsageEntries, sizeof(XeraUuid), sizeof(uint64_t));
  if (context->fdUsage == nullptr) {
    Warning("Can't allocate memory to create fdUsage map");
    return NUK_NO_MEMORY;
  }
  const NUK_ReturnStatus status = WalkTree(context, root);
  if (status == NUK_OK) {
    FixUpRedundancy(&context->levels[0]);
  }
  return status;
}

NUK_ReturnStatus XeraConfig_EvaluateTreeMarkRedundant(PxdbHandle* db, MemPool* pool,
                                                      uint64_t goneAfterSeconds, uint32_t acceptFlags,
                                                      XeraZobConfigNode* root) {
  REQUIRE_CONDITION(pool != nullptr);
  XeraConfigEvalContext context;
  StartContext(&context, db, pool, goneAfterSeconds, acceptFlags);
  // Set after the context is cleared and before the walk that reads it. The evaluated level is
  // then discarded and only the status is returned.
  context.markRedundantTransient = true;
  const NUK_ReturnStatus status = WalkTree(&context, root);
  XeraConfigEval_FreeLevelLists(pool, &context.levels[0]);
  return status;
}
