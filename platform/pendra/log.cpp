/*
 * Formats printf-style messages and offers each line to the sink from base/log_sink.h, falling
 * back to standard error when the sink does not take it. Panic instead writes to standard error
 * whatever the sink answers, then aborts.
 */
#include "pendra/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log_sink.h"
#include "format.h"

namespace {

void WriteToStderr(const char* severity, const std::string& line) {
  std::fprintf(stderr, "%s%s%s", severity, line.c_str(), line.ends_with('\n') ? "" : "\n");
}

void Emit(const char* severity, const std::string& line) {
  if (!Platform::OfferLogLine(line)) {
    WriteToStderr(severity, line);
  }
}

}  // namespace

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit("", FormatV(format, args));
  va_end(args);
}

void Warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit("Warning: ", FormatV(format, args));
  va_end(args);
}

void Panic(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = FormatV(format, args);
  va_end(args);
  // Comes before the offer to the sink, so the text is already out if the sink blocks or fails.
  WriteToStderr("Panic: ", line);
  Platform::OfferLogLine(line);
  std::abort();
}

const char* Err_Errno2String(int error) {
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "Unknown error";
}
