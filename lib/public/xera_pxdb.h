#pragma once

// The objects of the placement database: each host's cache of the cluster objects that placement and
// compliance reason about. An object is a fixed header followed by a part that depends on its type, built
// from one or more directory entries.
//
// Ownership: an object owns its `info` record and what that record's descriptors mark as owning (texts of
// XeraString fields, UUID lists, the configuration tree, the policy's texts and lists). A node's
// `faultDomain.faultDomainName` and the `auditReport` of both decommissioning records are read in place
// from entry buffers that their readers release at once; the database keeps its own copy of each
// (Pxdb_KeepFaultDomainText, Pxdb_KeepDecomStateText), so every stored object owns those texts too.
//
// Nothing here locks: an object belongs to one thread at a time, or is read under the store's lock.

#include <cstddef>
#include <cstdint>

#include "base/export.h"
#include "base/uuid.h"
#include "status/return_status.h"
#include "xera_config_node.h"
#include "xera_config_tree.h"
#include "xera_entry_payloads.h"
#include "xera_expr_builder.h"
#include "xera_expr_tokenizer.h"
#include "xera_policy_record.h"

// `header.type`. The names are also the text that the marshalled form carries.
enum PxdbObjectType : uint32_t {
  PxdbObjectUnknown = 0,
  PxdbObjectComponent = 1,
  PxdbObjectComposite = 2,
  PxdbObjectDisk = 3,
  PxdbObjectNode = 4,
  PxdbTimeReference = 5,
  PxdbDiscardedComp = 6,
  PxdbObjectMax = 7,  // The bound; no object has it.
};

// The bit of a type in the masks of Pxdb_Clone.
constexpr uint32_t Pxdb_TypeBit(PxdbObjectType type) { return 1U << type; }

// `healthFlags` of an object for which no health entry was found.
inline constexpr uint32_t kPxdbHealthNoEntry = 0x80;

// A revision of PxdbDiskInfo that no entry has been read for.
inline constexpr uint64_t kPxdbNoRevision = ~uint64_t{0};
// `prevDecomState` of a node that was never decommissioned, and `decomState.decomState` of a node whose
// decommissioning entry is absent.
inline constexpr uint32_t kPxdbNoDecomState = 0xFFFFFFFF;

// Bits of PxdbCompositeInfo::inCom.
inline constexpr uint32_t kPxdbIncompleteNoPolicy = 0x1;        // The object's POLICY entry is missing.
inline constexpr uint32_t kPxdbIncompleteNoConfigStatus = 0x2;  // Its CONFIG_STATUS entry is missing.

// The texts of disk entries that a clone gives its own buffers of these sizes.
inline constexpr size_t kPxdbVolumeNameSize = 129;
inline constexpr size_t kPxdbDevNameSize = 257;

struct PxdbObjectHeader {
  uint32_t type;   // A PxdbObjectType.
  XeraUuid uuid;   // Of the primary directory entry; the store's key.
  XeraUuid owner;  // Of the primary directory entry; for a disk, the node that owns it.
};
static_assert(offsetof(PxdbObjectHeader, uuid) == 8 && sizeof(PxdbObjectHeader) == 40);

struct PxdbCompositeInfo {
  uint64_t pendingCsn;        // Set by users; cleared by the database when the configuration's CSN changes.
  uint64_t proCSN;            // Kept for users.
  uint64_t proSCSN;           // Kept for users.
  uint32_t backoff;           // 0, or a delay that doubles while only the sequence numbers change.
  uint8_t reb;                // Kept for users.
  uint32_t inCom;             // kPxdbIncomplete... bits.
  uint32_t userWord;          // Kept for users.
  uint64_t userValue;         // Kept for users.
  uint32_t memberCount;       // Component and Witness nodes whose membershipState is 1 or 2.
  XeraZobConfigNode* config;  // Of XeraZobEvalNode; null when the object has no tree.
  XeraConfigurationPolicy policy;
  XeraConfigurationPolicyState prevPolicyState;  // Before the last CONFIG_STATUS change.
  XeraConfigurationPolicyState policyState;
};

struct PxdbDiskInfo {
  uint32_t formatVersion;   // The entry's, when the object was created.
  uint32_t prevDecomState;  // decomState before the decommissioning entry was last removed.
  uint64_t eRev;            // Revisions of the DISK, DISK_USAGE, DISK_STATUS, DISK_INCOMING and
  uint64_t uRev;            // DISK_OUTGOING entries read last; kPxdbNoRevision when none was read.
  uint64_t sRev;
  uint64_t iRev;
  uint64_t oRev;
  TessrDiskEntry entry;
  TessrDiskUsage usage;
  TessrDiskStatus status;
  TessrDiskIncoming incoming;
  TessrDecomStateEntry decomState;  // From DISK_DECOM_STATE.
  TessrDiskOutgoing outgoing;
  uint32_t lastDecomUpdateNum;  // updateNum of the decommissioning entry when it was last removed.
  double dedupRatio;            // Never set by the database: 0.
};

struct PxdbNodeInfo {
  uint32_t prevDecomState;  // kPxdbNoDecomState when the node was created.
  TessrNodeEntry entry;
  TessrDecomStateEntry decomState;  // From NODE_DECOM_STATE.
  TessrNodeUsage usage;
  TessrNodeFaultDomain faultDomain;
  uint32_t nDisks;  // Kept for users; the database does not maintain it.
  uint32_t lastDecomUpdateNum;
};

struct PxdbTimeReferenceInfo {
  uint64_t timeReference;
  uint64_t wallClock;
};

struct PxdbObject {
  PxdbObjectHeader header;
  TessrHealthStatusEntry health;  // healthFlags 0 is healthy; kPxdbHealthNoEntry when none was found.
  uint32_t initialHealthFlags;    // healthFlags when the object was created from the directory.
  union {
    TessrKRILObjectEntry component;
    PxdbCompositeInfo* composite;
    PxdbDiskInfo* disk;
    PxdbNodeInfo node;
    PxdbTimeReferenceInfo timeReference;
    TessrDiscardedComponentsEntry discarded;
  } info;
};

extern "C" {

// NUK_OK and a zeroed object of `type` with its info record; NUK_NO_MEMORY and null, with nothing left
// allocated, when memory is short. `type` must be below PxdbObjectMax.
XERA_EXPORT NUK_ReturnStatus Pxdb_AllocPxdbObject(PxdbObjectType type, PxdbObject** object);
// Frees what the object owns, then the object. Null does nothing.
XERA_EXPORT void Pxdb_FreePxdbObject(PxdbObject* object);
// A deep copy that owns all it holds. NUK_NO_MEMORY, or the status of a part that cannot be copied
// (NUK_BUF_TOO_SMALL for a tree larger than the scratch buffer); the partial copy is then freed and
// `*result` is null. Reads `src` only: it may be a stored object under the store's read lock.
XERA_EXPORT NUK_ReturnStatus Pxdb_ClonePxdbObject(const PxdbObject* src, PxdbObject** result);

// Appends the object's marshalled form to an open builder; NUK_OK or the builder's failure. A builder that
// has only run out of room counts as success. Writes nothing into the object.
XERA_EXPORT NUK_ReturnStatus Pxdb_MshPxdbObject(XeraExprBuilder* builder, const PxdbObject* object);
// `token` is the object's TokenListBegin going in and the token after the object coming out. NUK_OK and a
// new object; or NUK_BAD_PARAM (or the tokenizer's failure) and null, with the converter's error text.
XERA_EXPORT NUK_ReturnStatus Pxdb_UmshPxdbObject(XeraExprTokenizer* tokenizer, XeraExprToken* token,
                                                 PxdbObject** newObj);

// "PxdbObjectDisk" and the like; `type` must be at most PxdbObjectMax.
XERA_EXPORT const char* Pxdb_ObjectTypeName(uint32_t type);
// One log line about a composite, disk or node.
XERA_EXPORT void Pxdb_PrintObject(const PxdbObject* object);

}  // extern "C"

// Internal to the health library.

// The database's tree nodes: XeraZobEvalNode on the standard heap, whose `allTransient` is computed as
// each node is read. Every tree that the database copies, loads or refreshes is read with these; any
// XeraZobEvalNode tree may be freed with them.
extern const XeraZobAllocOps kPxdbTreeOps;
// Frees a tree of XeraZobEvalNode; null does nothing.
void Pxdb_FreeTree(XeraZobConfigNode* root);
// The Component and Witness nodes whose membershipState is 1 or 2.
uint32_t Pxdb_CountMembers(const XeraZobConfigNode* root);
// Drops the weight lists that hold only zeros to a count of 0, as writing the tree would. A tree goes
// through this before it is stored, so that writing a stored tree under the read lock changes nothing.
void Pxdb_SettleTree(XeraZobConfigNode* root);

// Re-reads a composite's tree, policy and policy state or a disk's entries from the directory; NUK_OK
// without doing anything for the other types. A failure keeps the parts already replaced.
NUK_ReturnStatus Pxdb_RefreshPxdbObject(PxdbObject* object);

// The per-type copies behind Pxdb_ClonePxdbObject. `copy` has been allocated as a zeroed object of the
// source's type. On failure what the copy holds is left for Pxdb_FreePxdbObject.
NUK_ReturnStatus PxdbCopyCompositeInfo(PxdbObject* copy, const PxdbObject* source);
NUK_ReturnStatus PxdbCopyNodeInfo(PxdbObject* copy, const PxdbObject* source);
NUK_ReturnStatus PxdbCopyDiscardedComp(PxdbObject* copy, const PxdbObject* source);

// The texts read in place. After a record has been read from an entry, and before the entry's buffer is
// released, Keep gives it its own copy of the text (null stays null); NUK_NO_MEMORY leaves the text null.
// Free releases everything such a record owns, its list and its copied text, and clears it.
NUK_ReturnStatus Pxdb_KeepFaultDomainText(TessrNodeFaultDomain* record);
NUK_ReturnStatus Pxdb_KeepDecomStateText(TessrDecomStateEntry* record);
void Pxdb_FreeFaultDomain(TessrNodeFaultDomain* record);
void Pxdb_FreeDecomState(TessrDecomStateEntry* record);
