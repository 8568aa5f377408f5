// The handlers that read one record of an entry into an object: health, node parts, decommissioning,
// components, policies, policy states and discarded components.

#include <cstring>

#include "directory_reads.h"
#include "entry_handlers.h"
#include "handler_trace.h"
#include "pendra/log.h"
#include "tessr_describe.h"
#include "xera_entry_payload_desc.h"
#include "xera_policy_desc.h"

namespace {

// Handlers ask this before they touch info, since the member they use must match the object's
// type.
bool IsType(const PxdbObject* object, PxdbObjectType type) { return object->header.type == type; }

// For records that need nothing copied out of the entry afterwards. Resetting the record after the
// deallocation drops pointers to freed memory, so a failed read cannot leave them behind.
template <typename Record>
NUK_ReturnStatus ReadPlain(const TESSREntryHeader* entry, const ExprMshFieldDesc* desc, const char* name,
                           Record* record) {
  ExprMsh_DeallocStructure(&exprDefaultAlloc, desc, record);
  *record = Record{};
  return Pxdb_ReadStructure(entry, desc, name, record);
}

// Succeeds only when both the read and the copying of the text succeed; the status of the step
// that failed is returned.
NUK_ReturnStatus ReadDecomState(const TESSREntryHeader* entry, TessrDecomStateEntry* record) {
  Pxdb_FreeDecomState(record);
  const NUK_ReturnStatus status =
      Pxdb_ReadStructure(entry, kTessrDecomStateEntryDesc, kTessrDecomStateEntryName, record);
  // The audit report points into the entry, which is released after the handler.
  return status == NUK_OK ? Pxdb_KeepDecomStateText(record) : status;
}

// What a removed decommissioning entry leaves behind.
void ForgetDecomState(TessrDecomStateEntry* record, uint32_t* prevDecomState, uint32_t* lastUpdateNum,
                      uint32_t absentState) {
  *prevDecomState = record->decomState;
  *lastUpdateNum = record->updateNum;
  // The state and update number are saved above before the record is freed. With state 2 and
  // update number 9, the caller's object then holds 2 as its previous state and 9 as its last
  // update.
  Pxdb_FreeDecomState(record);
  // The caller supplies this value because nodes and disks differ: a node gets kPxdbNoDecomState,
  // a disk gets 0.
  record->decomState = absentState;
  record->affObjList.count = 0;
}

// The counts are compared first, so lists of 2 and 3 differ without their contents being read, and
// memcmp stays within both arrays. Empty lists skip memcmp, as their pointers may be null. Order
// matters: the same uuids in another order count as different.
bool SameUuids(const XeraConfigUuidList& a, const XeraConfigUuidList& b) {
  return a.count == b.count &&
         (a.count == 0 || std::memcmp(a.uuids, b.uuids, sizeof(XeraUuid) * a.count) == 0);
}

}  // namespace

// Health: of nodes, disks and composites alike.

NUK_ReturnStatus PxdbHandle_Health(PxdbHandle*, const TESSREntryHeader* entry, PxdbObject* object,
                                   uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("health");
  // Read into a local record, so a failed read leaves the object's present health as it was.
  TessrHealthStatusEntry health{};
  const NUK_ReturnStatus status =
      Pxdb_ReadStructure(entry, kTessrHealthStatusEntryDesc, kTessrHealthStatusEntryName, &health);
  if (status != NUK_OK) {
    return status;
  }
  *changed = health.healthFlags != object->health.healthFlags ? 1 : 0;
  // The whole record is stored even when the flags match; a difference in its other fields is kept
  // but not reported as a change.
  object->health = health;
  return NUK_OK;
}

NUK_ReturnStatus PxdbHandle_HealthRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject* object,
                                          uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("health removed");
  // Only the flags are replaced, by a value that marks the entry as absent; the rest of the health
  // record stays.
  object->health.healthFlags = kPxdbHealthNoEntry;
  *changed = 1;
  return NUK_OK;
}

// Node parts.

NUK_ReturnStatus PxdbHandle_NodeDecomState(PxdbHandle*, const TESSREntryHeader* entry, PxdbObject* object,
                                           uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("node decommissioning");
  // The changed flag is not written on this path, so callers must set it beforehand.
  if (!IsType(object, PxdbObjectNode)) {
    return NUK_BAD_PARAM;
  }
  // The record keeps its own copy of the text, so it stays valid after the caller releases the
  // entry.
  const NUK_ReturnStatus status = ReadDecomState(entry, &object->info.node.decomState);
  *changed = status == NUK_OK ? 1 : 0;
  return status;
}

NUK_ReturnStatus PxdbHandle_NodeDecomStateRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject* object,
                                                  uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("node decommissioning removed");
  if (!IsType(object, PxdbObjectNode)) {
    return NUK_BAD_PARAM;
  }
  PxdbNodeInfo& node = object->info.node;
  // Keeps the last state and update number as history and marks the node as having no
  // decommissioning state, the same value CompleteNewNode starts from.
  ForgetDecomState(&node.decomState, &node.prevDecomState, &node.lastDecomUpdateNum, kPxdbNoDecomState);
  *changed = 1;
  return NUK_OK;
}

NUK_ReturnStatus PxdbHandle_NodeUsage(PxdbHandle*, const TESSREntryHeader* entry, PxdbObject* object,
                                      uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("node usage");
  if (!IsType(object, PxdbObjectNode)) {
    return NUK_BAD_PARAM;
  }
  // The tests' Settle depends on this step: it waits until the leafNum written to the directory
  // shows up here.
  const NUK_ReturnStatus status =
      ReadPlain(entry, kTessrNodeUsageDesc, kTessrNodeUsageName, &object->info.node.usage);
  *changed = status == NUK_OK ? 1 : 0;
  return status;
}

NUK_ReturnStatus PxdbHandle_FaultDomain(PxdbHandle*, const TESSREntryHeader* entry, PxdbObject* object,
                                        uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("fault domain");
  if (!IsType(object, PxdbObjectNode)) {
    return NUK_BAD_PARAM;
  }
  TessrNodeFaultDomain& domain = object->info.node.faultDomain;
  // The record owns its copy of the name from the previous read, so that is released before the
  // new entry is read over it.
  Pxdb_FreeFaultDomain(&domain);
  // One status covers both steps, so a name that could not be copied is reported like a failed
  // read, with the changed flag at 0.
  NUK_ReturnStatus status =
      Pxdb_ReadStructure(entry, kTessrNodeFaultDomainDesc, kTessrNodeFaultDomainName, &domain);
  if (status == NUK_OK) {
    // The name points into the entry, which is released after the handler.
    status = Pxdb_KeepFaultDomainText(&domain);
  }
  *changed = status == NUK_OK ? 1 : 0;
  return status;
}

NUK_ReturnStatus PxdbHandle_FaultDomainRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject* object,
                                               uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("fault domain removed");
  if (!IsType(object, PxdbObjectNode)) {
    return NUK_BAD_PARAM;
  }
  // A default uuid stands for having no fault domain. Only the id is reset here.
  object->info.node.faultDomain.faultDomainId = XeraUuid{};
  *changed = 1;
  return NUK_OK;
}

// Disk decommissioning.

NUK_ReturnStatus PxdbHandle_DiskDecomState(PxdbHandle*, const TESSREntryHeader* entry, PxdbObject* object,
                                           uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("disk decommissioning");
  if (!IsType(object, PxdbObjectDisk)) {
    return NUK_BAD_PARAM;
  }
  // Also reached from StartNewDisk, which ignores the returned status.
  const NUK_ReturnStatus status = ReadDecomState(entry, &object->info.disk->decomState);
  *changed = status == NUK_OK ? 1 : 0;
  return status;
}

NUK_ReturnStatus PxdbHandle_DiskDecomStateRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject* object,
                                                  uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("disk decommissioning removed");
  if (!IsType(object, PxdbObjectDisk)) {
    return NUK_BAD_PARAM;
  }
  PxdbDiskInfo& disk = *object->info.disk;
  // A disk falls back to state 0, unlike a node. A disk removed from state 1 thus ends with 1 as
  // its previous state and 0 as its current one.
  ForgetDecomState(&disk.decomState, &disk.prevDecomState, &disk.lastDecomUpdateNum, 0);
  *changed = 1;
  return NUK_OK;
}

// Components.

NUK_ReturnStatus PxdbHandle_Component(PxdbHandle*, const TESSREntryHeader* entry, PxdbObject* object,
                                      uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("component");
  if (!IsType(object, PxdbObjectComponent)) {
    return NUK_BAD_PARAM;
  }
  // The old component record is gone before the new one is read, so the fields of two entries
  // never mix.
  const NUK_ReturnStatus status =
      ReadPlain(entry, kTessrKRILObjectEntryDesc, kTessrKRILObjectEntryName, &object->info.component);
  *changed = status == NUK_OK ? 1 : 0;
  return status;
}

// Policies and policy states of composites.

NUK_ReturnStatus PxdbHandle_Policy(PxdbHandle*, const TESSREntryHeader* entry, PxdbObject* object,
                                   uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("policy");
  if (!IsType(object, PxdbObjectComposite)) {
    return NUK_BAD_PARAM;
  }
  PxdbCompositeInfo& composite = *object->info.composite;
  // The old policy's allocations are released before the assignment below overwrites the pointers
  // to them.
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, &composite.policy);
  composite.policy = XeraConfigurationPolicy{};
  const NUK_ReturnStatus status = Pxdb_ReadAttributeList(entry, kXeraConfigurationPolicyDesc,
                                                         kXeraConfigurationPolicyName, &composite.policy);
  if (status != NUK_OK) {
    return status;
  }
  // Cleared only after a successful read, so a composite marked as lacking a policy keeps the mark
  // when reading fails. The other incompleteness bit is left alone.
  composite.inCom &= ~kPxdbIncompleteNoPolicy;
  *changed = 1;
  return NUK_OK;
}

NUK_ReturnStatus PxdbHandle_PolicyRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject* object,
                                          uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("policy removed");
  if (!IsType(object, PxdbObjectComposite)) {
    return NUK_BAD_PARAM;
  }
  PxdbCompositeInfo& composite = *object->info.composite;
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kXeraConfigurationPolicyDesc, &composite.policy);
  // The reset removes pointers to the memory just released, so a later deallocation does not meet
  // them again.
  composite.policy = XeraConfigurationPolicy{};
  // The empty policy alone would not show that the entry is missing; this bit does, until
  // PxdbHandle_Policy reads one again.
  composite.inCom |= kPxdbIncompleteNoPolicy;
  *changed = 1;
  return NUK_OK;
}

NUK_ReturnStatus PxdbHandle_PolicyState(PxdbHandle*, const TESSREntryHeader* entry, PxdbObject* object,
                                        uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("policy state");
  if (!IsType(object, PxdbObjectComposite)) {
    return NUK_BAD_PARAM;
  }
  PxdbCompositeInfo& composite = *object->info.composite;
  // Saved before the reset on the next line. After states 3 and then 5, the object holds 3 as
  // previous and 5 as current.
  composite.prevPolicyState = composite.policyState;
  composite.policyState = XeraConfigurationPolicyState{};
  const NUK_ReturnStatus status = Pxdb_ReadAttributeList(
      entry, kXeraConfigurationPolicyStateDesc, kXeraConfigurationPolicyStateName, &composite.policyState);
  if (status != NUK_OK) {
    return status;
  }
  // The counterpart of the bit that PxdbHandle_Composite sets on a new composite; once the policy
  // has been read too, neither mark is left.
  composite.inCom &= ~kPxdbIncompleteNoConfigStatus;
  *changed = 1;
  // State 0 is logged but still accepted: it stays stored and the handler returns success.
  if (composite.policyState.state == 0) {
    Log("Found configState 0 after %s\n", Pxdb_DescribeEntry(entry).c_str());
  }
  return NUK_OK;
}

NUK_ReturnStatus PxdbHandle_PolicyStateRemoved(PxdbHandle*, const TESSREntryHeader*, PxdbObject* object,
                                               uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("policy state removed");
  if (!IsType(object, PxdbObjectComposite)) {
    return NUK_BAD_PARAM;
  }
  PxdbCompositeInfo& composite = *object->info.composite;
  // A removal moves the history on as an update does: a current state of 3 becomes the previous
  // one. A second removal in a row would replace it with the empty state.
  composite.prevPolicyState = composite.policyState;
  composite.policyState = XeraConfigurationPolicyState{};
  composite.inCom |= kPxdbIncompleteNoConfigStatus;
  *changed = 1;
  return NUK_OK;
}

// Discarded components.

NUK_ReturnStatus PxdbHandle_DiscardedComponents(PxdbHandle*, const TESSREntryHeader* entry,
                                                PxdbObject* object, uint8_t* changed, uint8_t) {
  const PxdbHandlerTrace trace("discarded components");
  if (!IsType(object, PxdbDiscardedComp)) {
    return NUK_BAD_PARAM;
  }
  // The new lists go into a local record because the old ones are still needed for the comparison,
  // and because a failed read must leave them in place.
  TessrDiscardedComponentsEntry fresh{};
  const NUK_ReturnStatus status = Pxdb_ReadStructure(entry, kTessrDiscardedComponentsEntryDesc,
                                                     kTessrDiscardedComponentsEntryName, &fresh);
  if (status != NUK_OK) {
    return status;
  }
  TessrDiscardedComponentsEntry& kept = object->info.discarded;
  *changed =
      SameUuids(kept.componentList, fresh.componentList) && SameUuids(kept.diskList, fresh.diskList) ? 0 : 1;
  // Must follow the comparison, which reads the arrays released here.
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrDiscardedComponentsEntryDesc, &kept);
  // A plain assignment hands the arrays of fresh over to the object, so fresh must not be
  // deallocated afterwards. It is done even when the lists match, because the old arrays are
  // already gone.
  kept = fresh;
  return NUK_OK;
}
