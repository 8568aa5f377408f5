#pragma once

// A null argument that an operation requires is a programming error: it stops the process with
// "<operation>: Condition violated: <text>", the text naming the condition as the log has always read,
// such as "handle != NULL". Internal to the database.

#include "pendra/log.h"

#define PXDB_REQUIRE(condition, text) \
  ((condition) ? void() : Panic("%s: Condition violated: %s", __func__, text))
