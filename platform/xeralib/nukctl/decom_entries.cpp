// This node's disk decommission entries, read from the cluster directory through the process's directory
// client, which the caller has started.

#include "fault_injection.h"
#include "tessr_entry.h"
#include "tessr_lib.h"
#include "xera_entry_payload_desc.h"
#include "xera_expr_marshal.h"
#include "xeralib/nukctl.h"

namespace NukCtl::Xera {
namespace {

// This node's DISK_DECOM_STATE entry of `disk`, or its first one when the UUID is null; the caller frees it
// through exprDefaultAlloc.
TESSREntryHeader* FindDecomEntry(const XeraUuid& disk) {
  TESSRQuery query{};
  if (TESSR_GetSelfUUID(&query.owner) != NUK_OK) {
    return nullptr;
  }
  query.uuid = disk;
  query.type = static_cast<uint8_t>(TESSREntryType::DISK_DECOM_STATE);
  query.flags = kTessrQueryLatestFirst | (disk.IsNull() ? kTessrQueryAnyUuid : 0);
  TESSREntryHeader* entry = nullptr;
  if (TESSR_FindFullEntryByQuery(&query, 0, &exprDefaultAlloc, &entry) != NUK_OK) {
    return nullptr;
  }
  return entry;
}

// The entry and the whole record read from it; false, with nothing left to free, when there is none.
bool ReadDecomEntry(const XeraUuid& disk, TESSREntryHeader*& rawEntry, TessrDecomStateEntry& record) {
  rawEntry = nullptr;
  record = {};
  TESSREntryHeader* entry = FindDecomEntry(disk);
  if (entry == nullptr) {
    return false;
  }
  const auto* value = reinterpret_cast<const uint8_t*>(entry) + sizeof(TESSREntryHeader);
  if (ExprMsh_UmshSingleStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, value, entry->valueLength,
                                  kTessrDecomStateEntryName, &record) != NUK_OK) {
    record = {};
    exprDefaultAlloc.Free(entry);
    return false;
  }
  rawEntry = entry;
  return true;
}

}  // namespace

bool XeraUtil::FindDiskDecommEntryWithoutCleanup(const XeraUuid& disk, TESSREntryHeader*& rawEntry,
                                                 TessrDecomStateEntry& record) {
  Trunctl::PassNukCtlPoint("FindDiskDecommEntryWithoutCleanup");
  return ReadDecomEntry(disk, rawEntry, record);
}

bool XeraUtil::FindDiskDecommEntry(const XeraUuid& disk, TessrDecomStateEntry& record) {
  Trunctl::PassNukCtlPoint("FindDiskDecommEntry");
  TESSREntryHeader* entry = nullptr;
  TessrDecomStateEntry whole{};
  if (!ReadDecomEntry(disk, entry, whole)) {
    record = {};
    return false;
  }
  record = whole;
  record.affObjList = {};
  record.auditReport = nullptr;
  ExprMsh_DeallocStructure(&exprDefaultAlloc, kTessrDecomStateEntryDesc, &whole);
  exprDefaultAlloc.Free(entry);
  return true;
}

}  // namespace NukCtl::Xera
