#pragma once

// Every record that a directory entry's value holds, for code that handles entry values without knowing
// their kind: the dump checks, tests and fuzzing. Constant, so any thread may read it.

#include <cstddef>
#include <span>

#include "xera_expr_fields.h"

enum class XeraPayloadForm {
  kStructure,      // Read with ExprMsh_UmshSingleStructure.
  kAttributeList,  // Read with ExprMsh_UmshSingleAttributeList.
};

struct XeraPayloadRecord {
  const char* name;  // The record's name, which readers give the marshaller for its log lines.
  const ExprMshFieldDesc* desc;
  size_t size;  // Of the record in memory.
  XeraPayloadForm form;
};

std::span<const XeraPayloadRecord> XeraPayload_Records();
