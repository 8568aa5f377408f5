#pragma once

// The process log, for code that does not use the core runtime's loggers.

#include "base/export.h"

[[gnu::format(printf, 1, 2)]] XERA_EXPORT void Log(const char* format, ...);
[[gnu::format(printf, 1, 2)]] XERA_EXPORT void Warning(const char* format, ...);

// Logs the text, writes it to standard error and aborts.
[[noreturn, gnu::format(printf, 1, 2)]] XERA_EXPORT void Panic(const char* format, ...);

// The constant English text of a system error number.
XERA_EXPORT const char* Err_Errno2String(int error);

// Stops for programming errors; each names the caller's file and line.
[[noreturn]] inline void Panic_NotReached(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  Panic("NOT_REACHED %s:%d\n", file, line);
}

inline void Verify(bool condition, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (!condition) {
    Panic("VERIFY %s:%d\n", file, line);
  }
}

// Panics with the calling function's name and the condition's text.
#define REQUIRE_CONDITION(condition) \
  ((condition) ? void() : Panic("%s: Condition violated: %s", __func__, #condition))
