#pragma once

// A null argument that an operation requires is a programming error: it stops the process with
// "<operation>: Condition violated: <argument> != NULL". Internal to the database.

#include "pendra/log.h"

#define PXDB_REQUIRE_NOT_NULL(argument) \
  ((argument) != nullptr ? void() : Panic("%s: Condition violated: %s", __func__, #argument " != NULL"))
