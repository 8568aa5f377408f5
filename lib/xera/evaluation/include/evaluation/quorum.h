#pragma once

// Counts the votes of an object's components and witnesses, and groups them by fault domain and by host.
// Call without the placement database's lock.

#include <cstdint>

#include "pendra/hash_map.h"
#include "pendra/mem_pool.h"
#include "xera_config_eval.h"
#include "xera_list.h"

// A member of a group: one component or witness, in the group's circular list.
struct XeraConfigQuorumMember {
  XeraZobConfigNode* node;
  XeraListLinks link;
};
static_assert(sizeof(XeraConfigQuorumMember) == 24);

// The members in one fault domain, or on one host inside it. Stored by value in the maps.
struct XeraConfigQuorumGroup {
  uint32_t componentCount;
  uint32_t witnessCount;
  uint32_t votes;          // `nVotes` of the members, 0 counted as 1.
  bool hasFastCcp;         // A member has `isFastCCPEnabled`.
  bool hasLiveMember;      // A member that is not transient, absent or failed.
  XeraListLinks* members;  // Head of the list of XeraConfigQuorumMember, from the pool.
  HashMap* hosts;          // Host to XeraConfigQuorumGroup; null in a host's own group.
};
static_assert(sizeof(XeraConfigQuorumGroup) == 32);

// The caller zeroes it and sets `acceptFlags`.
struct XeraConfigQuorumSummary {
  uint32_t acceptFlags;  // As for the evaluation: which members are grouped.
  uint32_t faultDomainCount;
  uint32_t minHostsPerFaultDomain;  // Among groups without a fast-CCP member; 0 without groups.
  uint32_t maxVotesPerFaultDomain;  // 0 without groups.
  HashMap* faultDomains;            // Fault domain to XeraConfigQuorumGroup.
};

// The vote outputs and `summary` may be null; a summary is freed with XeraConfigQuorum_FreeSummary even
// after a failure. NUK_BAD_PARAM for a member in a state that no rule knows, NUK_NO_MEMORY, or NUK_FAILURE
// for a group that the map refused.
NUK_ReturnStatus XeraConfig_QuorumAnalyzer(PxdbHandle* db, MemPool* pool, XeraZobConfigNode* root,
                                           uint64_t goneAfterSeconds, uint32_t* goneVotes,
                                           uint32_t* absentVotes, uint32_t* presentVotes,
                                           XeraConfigQuorumSummary* summary);

// Frees every group, its members and host groups, and the map. Ignores null.
void XeraConfigQuorum_FreeSummary(MemPool* pool, XeraConfigQuorumSummary* summary);
