// Nodes: an inline record of the node's entry, usage, fault domain and decommissioning.

#include "object_ops.h"
#include "object_parts.h"
#include "policy/uuid_list.h"
#include "std_heap.h"
#include "xera_entry_payload_desc.h"

namespace {

// Gives node objects their operations, gathered in kPxdbNodeOps. Unlike a record behind a pointer,
// the node's record lies inside the object, so only the texts and lists it refers to need care.
// MshNode and UmshNode handle the same four parts in the same order, which is the marshalled
// format. Copying and reading both pass the audit report and the fault domain's name through the
// Keep functions, so that the object owns its texts.
void FreeNode(PxdbObject* object) {
  PxdbNodeInfo& node = object->info.node;
  Pxdb::FreeRecord(kTessrNodeUsageDesc, &node.usage);
  Pxdb_FreeDecomState(&node.decomState);
  Pxdb_FreeFaultDomain(&node.faultDomain);
  Pxdb::FreeRecord(kTessrNodeEntryDesc, &node.entry);
}

// The entry comes last here, after usage, decommissioning and fault domain. Nothing in the output
// names the parts, so UmshNode must follow any change of this order.
NUK_ReturnStatus MshNode(XeraExprBuilder* builder, const PxdbObject* object) {
  const PxdbNodeInfo& node = object->info.node;
  NUK_ReturnStatus status = Pxdb::AddStructure(builder, kTessrNodeUsageDesc, &node.usage, __func__);
  if (status == NUK_OK) {
    status = Pxdb::AddStructure(builder, kTessrDecomStateEntryDesc, &node.decomState, __func__);
  }
  if (status == NUK_OK) {
    status = Pxdb::AddStructure(builder, kTessrNodeFaultDomainDesc, &node.faultDomain, __func__);
  }
  if (status == NUK_OK) {
    status = Pxdb::AddStructure(builder, kTessrNodeEntryDesc, &node.entry, __func__);
  }
  return status;
}

// The texts read in place point into the tokenizer's buffer, so each is copied as soon as it is read.
NUK_ReturnStatus UmshNode(XeraExprTokenizer* tokenizer, XeraExprToken* token, PxdbObject* object) {
  PxdbNodeInfo& node = object->info.node;
  NUK_ReturnStatus status = Pxdb::ReadStructure(tokenizer, token, kTessrNodeUsageDesc, &node.usage);
  if (status == NUK_OK) {
    status = Pxdb::ReadStructure(tokenizer, token, kTessrDecomStateEntryDesc, &node.decomState);
    if (status == NUK_OK) {
      // Done before the fault domain is read, so that a later failure finds the report already
      // owned by the node and fit for FreeNode.
      status = Pxdb_KeepDecomStateText(&node.decomState);
    }
  }
  if (status == NUK_OK) {
    status = Pxdb::ReadStructure(tokenizer, token, kTessrNodeFaultDomainDesc, &node.faultDomain);
    if (status == NUK_OK) {
      status = Pxdb_KeepFaultDomainText(&node.faultDomain);
    }
  }
  if (status == NUK_OK) {
    status = Pxdb::ReadStructure(tokenizer, token, kTessrNodeEntryDesc, &node.entry);
  }
  return status;
}

}  // namespace

// The copy's node must hold nothing yet, since the assignment overwrites it without freeing. A
// failure returns at once and leaves the members not yet reached null, so the caller can free the
// unfinished copy.
NUK_ReturnStatus PxdbCopyNodeInfo(PxdbObject* copy, const PxdbObject* source) {
  const PxdbNodeInfo& from = source->info.node;
  PxdbNodeInfo& to = copy->info.node;
  to = from;
  // Until each is copied, nothing that the source owns may be left for the copy to free.
  to.decomState.affObjList = {};
  to.decomState.auditReport = nullptr;
  to.faultDomain.faultDomainName = nullptr;

  MemPool storage;
  MemPool* pool = Pxdb::StdHeapPool(&storage);
  if (pool == nullptr) {
    return NUK_NO_MEMORY;
  }
  if (const NUK_ReturnStatus status =
          XeraConfigUuidList_Copy(pool, &to.decomState.affObjList, &from.decomState.affObjList);
      status != NUK_OK) {
    return status;
  }
  // Lent by the source just for the next call, which puts a copy in its place.
  to.decomState.auditReport = from.decomState.auditReport;
  if (const NUK_ReturnStatus status = Pxdb_KeepDecomStateText(&to.decomState); status != NUK_OK) {
    return status;
  }
  // The name follows the same pattern as the report; as the last step, its status is the result of
  // the whole copy.
  to.faultDomain.faultDomainName = from.faultDomain.faultDomainName;
  return Pxdb_KeepFaultDomainText(&to.faultDomain);
}

// There is no alloc because the record is part of the object, and no refresh either, so users of
// the table must test an operation for null before calling it.
const PxdbObjectTypeOps kPxdbNodeOps = {
    .alloc = nullptr,
    .free = FreeNode,
    .copy = PxdbCopyNodeInfo,
    .msh = MshNode,
    .umsh = UmshNode,
    .refresh = nullptr,
};
