#pragma once

// A null argument that an operation requires is a programming error: it stops the process with
// "<operation>: Condition violated: <argument> != NULL". Internal to the database.

#include "pendra/log.h"

#define PXDB_REQUIRE_NOT_NULL(argument) \
  ((argument) != nullptr ? void() : Panic("%s: Condition violated: %s", __func__, #argument " != NULL"))

// The NoLock operations run under the caller's hold of the store's lock; one taken for reading suffices
// where the operation only reads.
#define PXDB_REQUIRE_LOCKED(handle) \
  (Pxdb_Lock(handle).HeldByCaller() \
       ? void()                     \
       : Panic("%s: Condition violated: %s", __func__, "the caller holds the store's lock"))
#define PXDB_REQUIRE_WRITE_LOCKED(handle)      \
  (Pxdb_Lock(handle).HeldExclusivelyByCaller() \
       ? void()                                \
       : Panic("%s: Condition violated: %s", __func__, "the caller holds the store's write lock"))
