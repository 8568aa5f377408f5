#pragma once

// Works out what an object's configuration tree delivers at this moment: size, availability, failures
// tolerated, reservations and the disks in use. Trees must consist of XeraZobEvalNode, and evaluation writes
// to them. The database's lock must not be held; with a null database no disk is found.

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/export.h"
#include "status/return_status.h"
#include "xera_config_tree.h"
#include "xera_policy_record.h"

struct HashMap;
struct MemPool;
struct PxdbHandle;

// Values of a component's or witness's `componentState`.
inline constexpr uint64_t kXeraComponentUnset = 0;
inline constexpr uint64_t kXeraComponentNew = 1;
inline constexpr uint64_t kXeraComponentActive = 5;
inline constexpr uint64_t kXeraComponentAbsent = 6;
inline constexpr uint64_t kXeraComponentFailed = 9;
inline constexpr uint64_t kXeraComponentSyncing = 10;
inline constexpr uint64_t kXeraComponentResyncing = 12;

// Which components count besides the active ones. Failed ones never do.
inline constexpr uint32_t XERA_EVAL_ACCEPT_STATE_0_1 = 0x01;  // Unset and new ones.
inline constexpr uint32_t XERA_EVAL_ACTIVE = 0x02;            // Implied.
inline constexpr uint32_t XERA_EVAL_ACCEPT_RESYNC = 0x04;
inline constexpr uint32_t XERA_EVAL_ACCEPT_ABSENT = 0x08;  // Also those whose disk is missing or unhealthy.
inline constexpr uint32_t XERA_EVAL_ACCEPT_TRANSIENT = 0x10;
inline constexpr uint32_t XERA_EVAL_TRANSIENT_ONLY = 0x20;  // Components that are not transient do not count.

// As `goneAfterSeconds`, the time after which an absent component is given up.
inline constexpr uint64_t kXeraEvalGoneAtOnce = 0;
inline constexpr uint64_t kXeraEvalNeverGone = UINT64_MAX;

// The most members that a stripe, a parity group or a RAID_F can have.
inline constexpr uint16_t kXeraEvalMaxChildren = 515;
// A `childCount` of mirrors whose stripes differ in number, so that their stripe vectors cannot be combined.
inline constexpr uint16_t kXeraEvalMixedShapes = 65535;

// What is known of the subtree that is being walked at one depth.
struct XeraConfigEvalLevel {
  uint64_t tally;    // The address space of the counted components, plus one for each node folded in.
  uint64_t size;     // Logical bytes.
  bool unavailable;  // Cannot serve its data. A witness is neither this nor `available`.
  bool wellFormed;
  uint64_t lastChildSize;
  uint64_t readCacheBytes;
  uint32_t proportionalCapacityLow;   // Builder only.
  uint32_t proportionalCapacityHigh;  // Builder only.
  XeraConfigUuidList disks;
  XeraConfigUuidList hosts;
  XeraConfigUuidList faultDomains;
  bool redundant;      // Shares a host or fault domain with an earlier sibling.
  bool changed;        // Builder only.
  int32_t redundancy;  // Independent copies: the failures tolerated plus one.
  std::array<uint8_t, 520> childRedundancy;
  XeraConfigurationPolicy policy;  // Owns nothing: `storageType` is a constant text.
  bool available;                  // A complete copy of the data is readable.
  std::array<bool, kXeraEvalMaxChildren> childAvailable;
  uint16_t childCount;  // Entries in use in the two vectors.
  uint32_t objClass;    // Builder only.
};
// The builder walks the same records, and callers of the replica consolidation hold a whole context.
static_assert(offsetof(XeraConfigEvalLevel, disks) == 48 &&
              offsetof(XeraConfigEvalLevel, redundancy) == 100 &&
              offsetof(XeraConfigEvalLevel, policy) == 624 &&
              offsetof(XeraConfigEvalLevel, childCount) == 1812 && sizeof(XeraConfigEvalLevel) == 1824);

struct XeraConfigEvalContext {
  PxdbHandle* db;
  MemPool* pool;
  uint64_t goneAfterSeconds;
  uint32_t acceptFlags;
  bool markRedundantTransient;
  HashMap* fdUsage;  // Fault domain to the physical bytes (uint64_t) of its counted components; may be null.
  std::array<XeraConfigEvalLevel, kXeraZobMaxDepth> levels;  // Index 0 is the root's.
};
static_assert(offsetof(XeraConfigEvalContext, levels) == 40);

extern "C" {

// Gives the object's actual policy, whose `affinity` lists the disks in use. With `analyzeQuorum`, the
// failure counts of `afterQuorum` are capped to those that leave a majority of the fault domains.
//
// Every output may be null. The policies are overwritten without being freed; their list and text come from
// `pool`, and the caller frees them even after a failure. A malformed tree only clears `wellFormed`, but
// NUK_BAD_PARAM is the result for too many members or levels, and for a state that quorum analysis does not
// know.
XERA_EXPORT NUK_ReturnStatus XeraConfig_EvaluateTree(PxdbHandle* db, MemPool* pool, uint64_t goneAfterSeconds,
                                                     uint32_t acceptFlags, XeraZobConfigNode* root,
                                                     bool analyzeQuorum, XeraConfigurationPolicy* afterQuorum,
                                                     XeraConfigurationPolicy* beforeQuorum, uint64_t* tally,
                                                     uint64_t* size, bool* wellFormed, uint32_t* redundancy);

// Evaluates into `context` and fills its `fdUsage`. Whatever the result, the caller then destroys that map
// and gives the arrays of the three lists of `levels[0]` back to `pool`; any of them may be null.
XERA_EXPORT NUK_ReturnStatus XeraConfig_EvalTreeReplConsolidation(PxdbHandle* db, MemPool* pool,
                                                                  uint64_t goneAfterSeconds,
                                                                  uint32_t acceptFlags,
                                                                  XeraZobConfigNode* root,
                                                                  XeraConfigEvalContext* context);

// 1 when a strict majority of the tree's votes is live and a complete copy of its data is readable, the
// disks being those that `db` holds; 0 otherwise. A null `pool` means the standard heap.
XERA_EXPORT uint8_t XeraConfig_IsTreeAccessible(PxdbHandle* db, MemPool* pool, uint64_t goneAfterSeconds,
                                                uint32_t acceptFlags, XeraZobConfigNode* root);

// Sets kXeraPolicyInvalid on every attribute that an object of `objectSize` bytes cannot have, and gives
// NUK_BAD_PARAM if there is one, or if there is no policy. A null `pool` means the standard heap.
XERA_EXPORT NUK_ReturnStatus XeraConfig_PolicySanity(MemPool* pool, uint64_t objectSize,
                                                     XeraConfigurationPolicy* policy);

// Checks the decimal arithmetic on fixed cases, and warns of the first wrong result.
XERA_EXPORT bool XeraConfigBuilder_MathTester();

}  // extern "C"
