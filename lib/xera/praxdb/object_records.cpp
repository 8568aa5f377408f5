// The types whose info is one inline record: components, time references and discarded components.

#include "object_ops.h"
#include "object_parts.h"
#include "policy/uuid_list.h"
#include "std_heap.h"
#include "xera_entry_payload_desc.h"

namespace {

// Components.

void FreeComponent(PxdbObject* object) {
  Pxdb::FreeRecord(kTessrKRILObjectEntryDesc, &object->info.component);
}

NUK_ReturnStatus CopyComponent(PxdbObject* copy, const PxdbObject* source) {
  copy->info.component = source->info.component;
  return NUK_OK;
}

NUK_ReturnStatus MshComponent(XeraExprBuilder* builder, const PxdbObject* object) {
  return Pxdb::AddStructure(builder, kTessrKRILObjectEntryDesc, &object->info.component, __func__);
}

NUK_ReturnStatus UmshComponent(XeraExprTokenizer* tokenizer, XeraExprToken* token, PxdbObject* object) {
  return Pxdb::ReadStructure(tokenizer, token, kTessrKRILObjectEntryDesc, &object->info.component);
}

// Time references.

constexpr ExprMshFieldDesc kTimeReferenceDesc[] = {
    EXPRMSH_FIELD(PxdbTimeReferenceInfo, timeReference),
    EXPRMSH_FIELD(PxdbTimeReferenceInfo, wallClock),
    kExprMshEnd,
};

void FreeTimeReference(PxdbObject* object) {
  Pxdb::FreeRecord(kTimeReferenceDesc, &object->info.timeReference);
}

NUK_ReturnStatus CopyTimeReference(PxdbObject* copy, const PxdbObject* source) {
  copy->info.timeReference = source->info.timeReference;
  return NUK_OK;
}

NUK_ReturnStatus MshTimeReference(XeraExprBuilder* builder, const PxdbObject* object) {
  return Pxdb::AddStructure(builder, kTimeReferenceDesc, &object->info.timeReference, __func__);
}

NUK_ReturnStatus UmshTimeReference(XeraExprTokenizer* tokenizer, XeraExprToken* token, PxdbObject* object) {
  return Pxdb::ReadStructure(tokenizer, token, kTimeReferenceDesc, &object->info.timeReference);
}

// Discarded components.

void FreeDiscardedComp(PxdbObject* object) {
  Pxdb::FreeRecord(kTessrDiscardedComponentsEntryDesc, &object->info.discarded);
}

NUK_ReturnStatus MshDiscardedComp(XeraExprBuilder* builder, const PxdbObject* object) {
  return Pxdb::AddStructure(builder, kTessrDiscardedComponentsEntryDesc, &object->info.discarded, __func__);
}

NUK_ReturnStatus UmshDiscardedComp(XeraExprTokenizer* tokenizer, XeraExprToken* token, PxdbObject* object) {
  return Pxdb::ReadStructure(tokenizer, token, kTessrDiscardedComponentsEntryDesc, &object->info.discarded);
}

}  // namespace

NUK_ReturnStatus PxdbCopyDiscardedComp(PxdbObject* copy, const PxdbObject* source) {
  const TessrDiscardedComponentsEntry& from = source->info.discarded;
  TessrDiscardedComponentsEntry& to = copy->info.discarded;
  to.timestampSec = from.timestampSec;
  MemPool storage;
  MemPool* pool = Pxdb::StdHeapPool(&storage);
  if (pool == nullptr) {
    return NUK_NO_MEMORY;
  }
  if (const NUK_ReturnStatus status = XeraConfigUuidList_Copy(pool, &to.componentList, &from.componentList);
      status != NUK_OK) {
    return status;
  }
  return XeraConfigUuidList_Copy(pool, &to.diskList, &from.diskList);
}

const PxdbObjectTypeOps kPxdbComponentOps = {
    .alloc = nullptr,
    .free = FreeComponent,
    .copy = CopyComponent,
    .msh = MshComponent,
    .umsh = UmshComponent,
    .refresh = nullptr,
};

const PxdbObjectTypeOps kPxdbTimeReferenceOps = {
    .alloc = nullptr,
    .free = FreeTimeReference,
    .copy = CopyTimeReference,
    .msh = MshTimeReference,
    .umsh = UmshTimeReference,
    .refresh = nullptr,
};

const PxdbObjectTypeOps kPxdbDiscardedCompOps = {
    .alloc = nullptr,
    .free = FreeDiscardedComp,
    .copy = PxdbCopyDiscardedComp,
    .msh = MshDiscardedComp,
    .umsh = UmshDiscardedComp,
    .refresh = nullptr,
};
