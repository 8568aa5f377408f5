#pragma once

// The record that each kind of directory entry holds as its value, for code that handles entry values
// without knowing their kind. Entry types that are missing carry a configuration tree (ZOB_OBJECT) or a
// value that nothing here parses. Constant, so any thread may read it.

#include <cstddef>
#include <span>

#include "tessr_entry.h"
#include "xera_expr_fields.h"

enum class XeraPayloadForm {
  kStructure,      // Read with ExprMsh_UmshSingleStructure.
  kAttributeList,  // Read with ExprMsh_UmshSingleAttributeList.
};

struct XeraPayloadRecord {
  TESSREntryType entryType;
  const char* name;  // The record's name, which readers give the marshaller for its log lines.
  const ExprMshFieldDesc* desc;
  size_t size;  // Of the record in memory.
  XeraPayloadForm form;
};

// In the order of the entry types; the node and the disk decommissioning states share one record.
std::span<const XeraPayloadRecord> XeraPayload_Records();
