#pragma once

// What each object type does with its `info`: six operations, one row a type. Internal to the database.

#include <cstdint>

#include "status/return_status.h"
#include "xera_expr_builder.h"
#include "xera_expr_tokenizer.h"
#include "xera_pxdb.h"

struct PxdbObjectTypeOps {
  // Allocates a separate info record; null when the info is inline.
  NUK_ReturnStatus (*alloc)(PxdbObject* object);
  // Frees what the info owns, the separate record included.
  void (*free)(PxdbObject* object);
  // Fills a zeroed object's info from the source's; on failure the copy is freed by the caller.
  NUK_ReturnStatus (*copy)(PxdbObject* copy, const PxdbObject* source);
  // Append, and read back, the type's parts of the marshalled form.
  NUK_ReturnStatus (*msh)(XeraExprBuilder* builder, const PxdbObject* object);
  NUK_ReturnStatus (*umsh)(XeraExprTokenizer* tokenizer, XeraExprToken* token, PxdbObject* object);
  // Re-reads the info from the directory.
  NUK_ReturnStatus (*refresh)(PxdbObject* object);
};

// The row of a type; every slot of the rows of PxdbObjectUnknown, PxdbObjectMax and numbers beyond is null.
const PxdbObjectTypeOps& Pxdb_TypeOps(uint32_t type);

// The directory reads of composites and disks, in object_refresh.cpp.
NUK_ReturnStatus Pxdb_RefreshComposite(PxdbObject* object);
NUK_ReturnStatus Pxdb_RefreshDisk(PxdbObject* object);

// The rows, one a file.
extern const PxdbObjectTypeOps kPxdbComponentOps;
extern const PxdbObjectTypeOps kPxdbCompositeOps;
extern const PxdbObjectTypeOps kPxdbDiskOps;
extern const PxdbObjectTypeOps kPxdbNodeOps;
extern const PxdbObjectTypeOps kPxdbTimeReferenceOps;
extern const PxdbObjectTypeOps kPxdbDiscardedCompOps;
