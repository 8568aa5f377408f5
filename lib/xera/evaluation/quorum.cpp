// Quorum analysis: which fault domains and hosts hold an object's votes.

#include <algorithm>

#include "base/uuid_format.h"
#include "evaluation/evaluate.h"
#include "evaluation/quorum.h"
#include "pendra/log.h"

namespace {

// Counts the votes of a configuration tree's leaf members as gone, absent or present, and on
// request groups the accepted members by fault domain and then by host. XeraConfig_QuorumAnalyzer
// runs one depth-first walk in which XeraConfigQuorum_VisitNode picks a counter for a leaf before
// XeraConfigQuorum_AddMember files it in the groups. A QuorumWalk carries the counters and
// settings, while the groups live in the caller's summary, where Summarize reduces them to two
// figures. The groups outlast the call, so the caller ends with XeraConfigQuorum_FreeSummary and
// the same pool, after a failed analysis too.
constexpr size_t kGroupMapEntries = 12;
constexpr uint32_t kAcceptedTransient = XERA_EVAL_ACCEPT_TRANSIENT | XERA_EVAL_TRANSIENT_ONLY;

// Handed through the traversal as its untyped argument. A null summary asks for vote totals alone,
// and then neither db nor pool is used.
struct QuorumWalk {
  PxdbHandle* db;
  MemPool* pool;
  uint64_t goneAfterSeconds;
  XeraConfigQuorumSummary* summary;
  uint32_t goneVotes;
  uint32_t absentVotes;
  uint32_t presentVotes;
};

uint32_t Votes(const XeraZobConfigNode* node) {
  // A stored 0 weighs one vote, so members with nVotes 0, 1 and 3 bring 1 + 1 + 3 = 5.
  const uint32_t votes = node->component.policy.nVotes;
  return votes == 0 ? 1 : votes;
}

void* PoolAllocateZeroed(MemPool* pool, size_t size) {
  return pool != nullptr ? pool->AllocateZeroed(size) : nullptr;
}

HashMap* NewGroupMap() {
  return HashMap_AllocMap(kGroupMapEntries, sizeof(XeraUuid), sizeof(XeraConfigQuorumGroup));
}

void FreeMembers(MemPool* pool, XeraConfigQuorumGroup* group) {
  if (group->members == nullptr) {
    return;
  }
  // The list is circular and ends at its separately allocated head. The next link is read before
  // the member that holds it is freed.
  for (XeraListLinks* link = group->members->next; link != group->members;) {
    XeraListLinks* next = link->next;
    pool->Free(reinterpret_cast<char*>(link) - offsetof(XeraConfigQuorumMember, link));
    link = next;
  }
  pool->Free(group->members);
  group->members = nullptr;
}

void FreeGroup(MemPool* pool, XeraConfigQuorumGroup* group) {
  FreeMembers(pool, group);
  if (group->hosts != nullptr) {
    HashMap_Iterate(group->hosts, [pool](const void* /*key*/, void* value) {
      FreeMembers(pool, static_cast<XeraConfigQuorumGroup*>(value));
    });
    HashMap_DestroyMap(group->hosts);
    group->hosts = nullptr;
  }
}

// The group of `key` in `map`, created empty when it is not there yet.
NUK_ReturnStatus FindOrCreateGroup(MemPool* pool, HashMap* map, const XeraUuid& key, bool withHosts,
                                   XeraConfigQuorumGroup** found, bool* created) {
  *created = false;
  *found = static_cast<XeraConfigQuorumGroup*>(HashMap_Get(map, &key));
  if (*found != nullptr) {
    return NUK_OK;
  }
  XeraConfigQuorumGroup group{};
  // The list head gets an allocation of its own because the group is copied into the map: linked
  // members point back at the head, so its address must not change.
  group.members = static_cast<XeraListLinks*>(PoolAllocateZeroed(pool, sizeof(XeraListLinks)));
  if (group.members == nullptr) {
    return NUK_NO_MEMORY;
  }
  group.members->Init();
  if (withHosts && (group.hosts = NewGroupMap()) == nullptr) {
    pool->Free(group.members);
    return NUK_NO_MEMORY;
  }
  // Until the map takes the group, its contents belong to this function, so a failed put releases
  // them here. After success the group is looked up again, since callers need the map's copy and
  // not the local one.
  if (!HashMap_Put(map, &key, &group)) {
    pool->Free(group.members);
    HashMap_DestroyMap(group.hosts);
    return NUK_FAILURE;
  }
  *found = static_cast<XeraConfigQuorumGroup*>(HashMap_Get(map, &key));
  *created = true;
  return NUK_OK;
}

// A node filed under a fault domain and a host passes here twice and gets a member record in both
// lists, so either list can be freed without the other.
NUK_ReturnStatus AddToGroup(MemPool* pool, XeraZobConfigNode* node, XeraConfigQuorumGroup* group) {
  auto* member =
      static_cast<XeraConfigQuorumMember*>(PoolAllocateZeroed(pool, sizeof(XeraConfigQuorumMember)));
  if (member == nullptr) {
    return NUK_NO_MEMORY;
  }
  member->node = node;
  member->link.InsertBefore(group->members);
  if (node->type == XeraZobNodeType::kComponent) {
    group->componentCount++;
  } else {
    group->witnessCount++;
  }
  group->votes += Votes(node);
  group->hasFastCcp = group->hasFastCcp || node->component.policy.isFastCCPEnabled != 0;
  group->hasLiveMember =
      group->hasLiveMember || (node->component.policy.transient == 0 && XeraConfig_IsComponentLive(node));
  return NUK_OK;
}

// The fault domain is that of the disk's node, or else the member's own; the host is the disk's owner, or
// else the member's sub-fault domain, or else the fault domain. A member whose disk cannot be read is left
// out.
NUK_ReturnStatus XeraConfigQuorum_AddMember(QuorumWalk* walk, XeraZobConfigNode* node) {
  const XeraComponentPolicy& attributes = node->component.policy;
  const XeraUuid& disk = node->component.diskUuid;
  XeraUuid faultDomain{};
  NUK_ReturnStatus status = XeraConfig_GetDiskFaultDomain(walk->db, disk, &faultDomain);
  if (status == NUK_NOT_FOUND) {
    faultDomain = attributes.faultDomainId;
  } else if (status != NUK_OK) {
    // The votes were counted before this call, so a member left out here still weighs in the
    // walk's totals.
    return NUK_OK;
  }
  XeraUuid host{};
  status = XeraConfig_GetDiskOwner(walk->db, disk, &host);
  if (status == NUK_NOT_FOUND) {
    host = attributes.subFaultDomainId.IsNull() ? faultDomain : attributes.subFaultDomainId;
  } else if (status != NUK_OK) {
    return NUK_OK;
  }

  XeraConfigQuorumSummary* summary = walk->summary;
  XeraConfigQuorumGroup* domainGroup = nullptr;
  bool created = false;
  status = FindOrCreateGroup(walk->pool, summary->faultDomains, faultDomain, true, &domainGroup, &created);
  if (status != NUK_OK) {
    return status;
  }
  summary->faultDomainCount += created ? 1 : 0;
  if ((status = AddToGroup(walk->pool, node, domainGroup)) != NUK_OK) {
    return status;
  }
  XeraConfigQuorumGroup* hostGroup = nullptr;
  // `domainGroup` stays usable here because this put goes into its own hosts map, not into the map
  // that holds it.
  status = FindOrCreateGroup(walk->pool, domainGroup->hosts, host, false, &hostGroup, &created);
  if (status != NUK_OK) {
    return status;
  }
  return AddToGroup(walk->pool, node, hostGroup);
}

// Whether a member in `state` joins the groups, and which counter its votes go to; false in `known` for a
// state that no rule knows.
struct StateRule {
  // Points into the QuorumWalk, and is null when `known` is false, so `known` has to be checked
  // first.
  uint32_t* counter;
  bool grouped;
  bool known;
};

StateRule RuleFor(QuorumWalk* walk, uint64_t state) {
  // Without a summary no state is grouped. The flags decide about grouping alone: an absent
  // member's votes go to absentVotes whether or not XERA_EVAL_ACCEPT_ABSENT is set.
  const uint32_t flags = walk->summary != nullptr ? walk->summary->acceptFlags : 0;
  switch (state) {
    case kXeraComponentUnset:
    case kXeraComponentNew:
      return {&walk->presentVotes, (flags & XERA_EVAL_ACCEPT_STATE_0_1) != 0, true};
    case kXeraComponentActive:
      return {&walk->presentVotes, walk->summary != nullptr, true};
    case kXeraComponentAbsent:
      return {&walk->absentVotes, (flags & XERA_EVAL_ACCEPT_ABSENT) != 0, true};
    case kXeraComponentSyncing:
    case kXeraComponentResyncing:
      return {&walk->presentVotes, (flags & XERA_EVAL_ACCEPT_RESYNC) != 0, true};
    default:
      return {nullptr, false, false};
  }
}

NUK_ReturnStatus XeraConfigQuorum_VisitNode(XeraZobConfigNode* node, uint32_t /*depth*/, void* argument) {
  if (!XeraConfig_IsLeafType(node->type)) {
    return NUK_OK;
  }
  auto* walk = static_cast<QuorumWalk*>(argument);
  const XeraComponentPolicy& attributes = node->component.policy;
  const uint32_t votes = Votes(node);
  // Gone members are settled first, since RuleFor has no entry for kXeraComponentFailed and would
  // turn such a member into NUK_BAD_PARAM.
  if (XeraConfig_IsComponentGone(node, walk->goneAfterSeconds)) {
    walk->goneVotes += votes;
    return NUK_OK;
  }
  const bool transient = attributes.transient != 0;
  // A transient member that the summary does not accept is counted as gone even if its state is
  // active.
  if (transient && (walk->summary == nullptr || (walk->summary->acceptFlags & kAcceptedTransient) == 0)) {
    walk->goneVotes += votes;
    return NUK_OK;
  }
  const StateRule rule = RuleFor(walk, attributes.componentState);
  if (!rule.known) {
    Warning("Unexpected componentState %lu in component object " XERA_UUID_FORMAT "\n",
            attributes.componentState, XERA_UUID_ARGS(node->uuid));
    return NUK_BAD_PARAM;
  }
  *rule.counter += votes;
  // Transient members are here only because the summary accepts them, whatever their state.
  if (!rule.grouped && !transient) {
    return NUK_OK;
  }
  // The summary is not null here: without one, transient members went out as gone above and no
  // rule groups the others.
  if ((walk->summary->acceptFlags & XERA_EVAL_TRANSIENT_ONLY) != 0 && !transient) {
    return NUK_OK;
  }
  return XeraConfigQuorum_AddMember(walk, node);
}

void Summarize(XeraConfigQuorumSummary* summary) {
  if (HashMap_Count(summary->faultDomains) == 0) {
    summary->minHostsPerFaultDomain = 0;
    summary->maxVotesPerFaultDomain = 0;
    return;
  }
  int32_t minHosts = INT32_MAX;
  int32_t maxVotes = 0;
  HashMap_Iterate(summary->faultDomains, [&minHosts, &maxVotes](const void* /*key*/, void* value) {
    const auto* group = static_cast<const XeraConfigQuorumGroup*>(value);
    // Groups with a fast-CCP member stay out of the host minimum yet still compete for the vote
    // maximum. Two groups without one, with 2 and 1 hosts and 4 and 1 votes, give 1 and 4.
    if (!group->hasFastCcp) {
      minHosts = std::min(minHosts, static_cast<int32_t>(HashMap_Count(group->hosts)));
    }
    maxVotes = std::max(maxVotes, static_cast<int32_t>(group->votes));
  });
  summary->minHostsPerFaultDomain = static_cast<uint32_t>(minHosts);
  summary->maxVotesPerFaultDomain = static_cast<uint32_t>(maxVotes);
}

}  // namespace

NUK_ReturnStatus XeraConfig_QuorumAnalyzer(PxdbHandle* db, MemPool* pool, XeraZobConfigNode* root,
                                           uint64_t goneAfterSeconds, uint32_t* goneVotes,
                                           uint32_t* absentVotes, uint32_t* presentVotes,
                                           XeraConfigQuorumSummary* summary) {
  // A map that is already there is kept and added to, as is faultDomainCount, so a fresh analysis
  // needs a zeroed summary with acceptFlags set.
  if (summary != nullptr && summary->faultDomains == nullptr &&
      (summary->faultDomains = NewGroupMap()) == nullptr) {
    return NUK_NO_MEMORY;
  }
  QuorumWalk walk{db, pool, goneAfterSeconds, summary, 0, 0, 0};
  XeraZobWalkState state;
  const NUK_ReturnStatus status = XERAZOB_TraverseConfiguration(&state, root, XeraZobWalkOrder::kDepthFirst,
                                                                XeraConfigQuorum_VisitNode, nullptr, &walk);
  // On failure the three vote outputs stay untouched and the groups built so far remain in the
  // summary.
  if (status != NUK_OK) {
    Log("%s: tree traversal failed during quorum analysis: %s\n", "XeraConfig_QuorumAnalyzer",
        NUK_ReturnStatusToString(status));
    return status;
  }
  if (goneVotes != nullptr) {
    *goneVotes = walk.goneVotes;
  }
  if (absentVotes != nullptr) {
    *absentVotes = walk.absentVotes;
  }
  if (presentVotes != nullptr) {
    *presentVotes = walk.presentVotes;
  }
  if (summary != nullptr) {
    Summarize(summary);
  }
  return NUK_OK;
}

// The map pointer is cleared at the end, so a second call returns at once. The other fields keep
// their values.
void XeraConfigQuorum_FreeSummary(MemPool* pool, XeraConfigQuorumSummary* summary) {
  if (summary == nullptr || summary->faultDomains == nullptr) {
    return;
  }
  HashMap_Iterate(summary->faultDomains, [pool](const void* /*key*/, void* value) {
    FreeGroup(pool, static_cast<XeraConfigQuorumGroup*>(value));
  });
  HashMap_DestroyMap(summary->faultDomains);
  summary->faultDomains = nullptr;
}
