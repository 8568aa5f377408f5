#pragma once

// Counts the votes of an object's components and witnesses, and groups them by fault domain and host.

#include <cstdint>

#include "xera_config_eval.h"
#include "xera_list.h"

struct XeraConfigQuorumMember {
  XeraZobConfigNode* node;
  XeraListLinks link;
};

// The members in one fault domain, or on one host inside it.
struct XeraConfigQuorumGroup {
  uint32_t componentCount;
  uint32_t witnessCount;
  uint32_t votes;
  bool hasFastCcp;
  bool hasLiveMember;      // One that is not transient.
  XeraListLinks* members;  // Of XeraConfigQuorumMember.
  HashMap* hosts;          // Host to XeraConfigQuorumGroup; null in a host's own group.
};

// The caller zeroes it and sets `acceptFlags`.
struct XeraConfigQuorumSummary {
  uint32_t acceptFlags;
  uint32_t faultDomainCount;
  uint32_t minHostsPerFaultDomain;  // Among those without a fast-CCP member; INT32_MAX if all have one.
  uint32_t maxVotesPerFaultDomain;
  HashMap* faultDomains;  // Fault domain to XeraConfigQuorumGroup.
};

// The vote outputs and `summary` may be null; a summary has to be freed even after a failure. NUK_BAD_PARAM
// for a member in an unknown state.
NUK_ReturnStatus XeraConfig_QuorumAnalyzer(PxdbHandle* db, MemPool* pool, XeraZobConfigNode* root,
                                           uint64_t goneAfterSeconds, uint32_t* goneVotes,
                                           uint32_t* absentVotes, uint32_t* presentVotes,
                                           XeraConfigQuorumSummary* summary);

// Ignores null.
void XeraConfigQuorum_FreeSummary(MemPool* pool, XeraConfigQuorumSummary* summary);
