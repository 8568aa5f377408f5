// Disks: a separate record of the disk's entry, usage, status, moves and decommissioning.

#include <cstdlib>

#include "object_ops.h"
#include "object_parts.h"
#include "pendra/str.h"
#include "policy/uuid_list.h"
#include "std_heap.h"
#include "xera_entry_payload_desc.h"

namespace {

// Gives disk objects their operations: allocating, freeing, copying, writing and reading the
// separate record behind info.disk, gathered in kPxdbDiskOps. The record starts zeroed, and the
// other functions build on that, since a record filled only in part must still be fit for
// FreeDisk. MshDisk and UmshDisk handle the same five parts in the same order, which is the
// marshalled format. Copying and reading both end with Pxdb_KeepDecomStateText, which gives the
// record its own audit report.
NUK_ReturnStatus AllocDisk(PxdbObject* object) {
  object->info.disk = static_cast<PxdbDiskInfo*>(std::calloc(1, sizeof(PxdbDiskInfo)));
  return object->info.disk != nullptr ? NUK_OK : NUK_NO_MEMORY;
}

// A null record is accepted, as after a failed allocation. The parts are released before the
// record that holds them, and the cleared pointer makes a second call harmless.
void FreeDisk(PxdbObject* object) {
  PxdbDiskInfo* disk = object->info.disk;
  if (disk == nullptr) {
    return;
  }
  Pxdb::FreeRecord(kTessrDiskEntryDesc, &disk->entry);
  Pxdb::FreeRecord(kTessrDiskUsageDesc, &disk->usage);
  Pxdb::FreeRecord(kTessrDiskStatusDesc, &disk->status);
  Pxdb::FreeRecord(kTessrDiskIncomingDesc, &disk->incoming);
  Pxdb_FreeDecomState(&disk->decomState);
  std::free(disk);
  object->info.disk = nullptr;
}

// A buffer of `size` bytes with the bounded copy of the text; null stays null.
NUK_ReturnStatus CopyName(const char* text, size_t size, char** copy) {
  *copy = nullptr;
  if (text == nullptr) {
    return NUK_OK;
  }
  *copy = static_cast<char*>(std::malloc(size));
  if (*copy == nullptr) {
    return NUK_NO_MEMORY;
  }
  Str_Strcpy(*copy, text, size);
  return NUK_OK;
}

NUK_ReturnStatus CopyDisk(PxdbObject* copy, const PxdbObject* source) {
  const PxdbDiskInfo& from = *source->info.disk;
  PxdbDiskInfo& to = *copy->info.disk;
  // Takes over all plain values at once, but also the source's pointers, which is why the owned
  // ones are reset next. The copy's record must be fresh, since whatever it held is overwritten
  // and not freed.
  to = from;
  // Until each is copied, nothing that the source owns may be left for the copy to free.
  to.entry.volumeName = nullptr;
  to.entry.devName = nullptr;
  to.incoming.components = {};
  to.decomState.affObjList = {};
  to.decomState.auditReport = nullptr;

  MemPool storage;
  MemPool* pool = Pxdb::StdHeapPool(&storage);
  if (pool == nullptr) {
    return NUK_NO_MEMORY;
  }
  // Each step runs only if the one before succeeded, so after a failure the members not yet
  // reached are still null or empty.
  NUK_ReturnStatus status = XeraConfigUuidList_Copy(pool, &to.incoming.components, &from.incoming.components);
  if (status == NUK_OK) {
    status = XeraConfigUuidList_Copy(pool, &to.decomState.affObjList, &from.decomState.affObjList);
  }
  if (status == NUK_OK) {
    // The buffer has the full fixed size whatever the length of the name, so the copy's names have
    // the same room in each disk record.
    status = CopyName(from.entry.volumeName, kPxdbVolumeNameSize, &to.entry.volumeName);
  }
  if (status == NUK_OK) {
    status = CopyName(from.entry.devName, kPxdbDevNameSize, &to.entry.devName);
  }
  if (status == NUK_OK) {
    // The source's report is borrowed only for the next call, which replaces it with a copy. It is
    // set this late so that a failure in the steps above cannot leave the borrowed pointer in the
    // copy.
    to.decomState.auditReport = from.decomState.auditReport;
    status = Pxdb_KeepDecomStateText(&to.decomState);
  }
  return status;
}

// The outgoing record and the revisions are the directory's business and are not written.
NUK_ReturnStatus MshDisk(XeraExprBuilder* builder, const PxdbObject* object) {
  // The parts have no names in the output and are told apart by position alone, so a change of
  // order here needs the same change in UmshDisk.
  const PxdbDiskInfo& disk = *object->info.disk;
  NUK_ReturnStatus status = Pxdb::AddStructure(builder, kTessrDiskEntryDesc, &disk.entry, __func__);
  if (status == NUK_OK) {
    status = Pxdb::AddStructure(builder, kTessrDiskUsageDesc, &disk.usage, __func__);
  }
  if (status == NUK_OK) {
    status = Pxdb::AddStructure(builder, kTessrDiskStatusDesc, &disk.status, __func__);
  }
  if (status == NUK_OK) {
    status = Pxdb::AddStructure(builder, kTessrDiskIncomingDesc, &disk.incoming, __func__);
  }
  if (status == NUK_OK) {
    status = Pxdb::AddStructure(builder, kTessrDecomStateEntryDesc, &disk.decomState, __func__);
  }
  return status;
}

// Stops at the first part that fails and frees nothing itself; the caller frees the object with
// what was read so far.
NUK_ReturnStatus UmshDisk(XeraExprTokenizer* tokenizer, XeraExprToken* token, PxdbObject* object) {
  PxdbDiskInfo& disk = *object->info.disk;
  NUK_ReturnStatus status = Pxdb::ReadStructure(tokenizer, token, kTessrDiskEntryDesc, &disk.entry);
  if (status == NUK_OK) {
    status = Pxdb::ReadStructure(tokenizer, token, kTessrDiskUsageDesc, &disk.usage);
  }
  if (status == NUK_OK) {
    status = Pxdb::ReadStructure(tokenizer, token, kTessrDiskStatusDesc, &disk.status);
  }
  if (status == NUK_OK) {
    status = Pxdb::ReadStructure(tokenizer, token, kTessrDiskIncomingDesc, &disk.incoming);
  }
  if (status == NUK_OK) {
    status = Pxdb::ReadStructure(tokenizer, token, kTessrDecomStateEntryDesc, &disk.decomState);
    if (status == NUK_OK) {
      // The report just read still points into the tokenizer's buffer, so the record needs its own
      // copy to outlive that buffer.
      status = Pxdb_KeepDecomStateText(&disk.decomState);
    }
  }
  return status;
}

}  // namespace

const PxdbObjectTypeOps kPxdbDiskOps = {
    .alloc = AllocDisk,
    .free = FreeDisk,
    .copy = CopyDisk,
    .msh = MshDisk,
    .umsh = UmshDisk,
    .refresh = Pxdb_RefreshDisk,
};
