// The texts that entry readers leave pointing into an entry's buffer. Objects outlive those buffers, so
// each keeps a copy of its own, which it frees with the record.

#include <cstdlib>
#include <cstring>

#include "object_parts.h"
#include "xera_entry_payload_desc.h"
#include "xera_pxdb.h"

namespace {

// Null stays null.
NUK_ReturnStatus KeepText(const char** text) {
  if (*text == nullptr) {
    return NUK_OK;
  }
  *text = strdup(*text);
  return *text != nullptr ? NUK_OK : NUK_NO_MEMORY;
}

void FreeText(const char** text) {
  std::free(const_cast<char*>(*text));
  *text = nullptr;
}

}  // namespace

NUK_ReturnStatus Pxdb_KeepFaultDomainText(TessrNodeFaultDomain* record) {
  return KeepText(&record->faultDomainName);
}

NUK_ReturnStatus Pxdb_KeepDecomStateText(TessrDecomStateEntry* record) {
  return KeepText(&record->auditReport);
}

void Pxdb_FreeFaultDomain(TessrNodeFaultDomain* record) {
  FreeText(&record->faultDomainName);
  Pxdb::FreeRecord(kTessrNodeFaultDomainDesc, record);
  *record = {};
}

void Pxdb_FreeDecomState(TessrDecomStateEntry* record) {
  FreeText(&record->auditReport);
  Pxdb::FreeRecord(kTessrDecomStateEntryDesc, record);
  *record = {};
}
