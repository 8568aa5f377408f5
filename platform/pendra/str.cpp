#include "pendra/str.h"

#include <cstdio>
#include <cstring>

#include "base/faults.h"
#include "format.h"
#include "pendra/mem_pool.h"

std::string FormatV(const char* format, va_list args) {
  char* text = nullptr;
  if (vasprintf(&text, format, args) < 0) {
    return {};
  }
  return StdHeapPtr<char>(text).get();
}

int Str_Vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  const int length = std::vsnprintf(buffer, size, format, args);
  return length >= 0 && static_cast<size_t>(length) < size ? length : -1;
}

int Str_Sprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = Str_Vsnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

int Str_Snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = Str_Vsnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

char* Str_Asprintf(size_t* length, const char* format, ...) {
  if (Platform::Faults::Pass("pendra.Str_Asprintf") != 0) {
    return nullptr;
  }
  char* text = nullptr;
  va_list args;
  va_start(args, format);
  const int written = vasprintf(&text, format, args);
  va_end(args);
  if (written < 0) {
    return nullptr;
  }
  if (length != nullptr) {
    *length = static_cast<size_t>(written);
  }
  return text;
}

int Str_Strcpy(char* buffer, const char* text, size_t size) { return Str_Snprintf(buffer, size, "%s", text); }

int Str_Strcat(char* buffer, const char* text, size_t size) {
  const size_t used = Str_Strlen(buffer, size);
  const int added = Str_Strcpy(buffer + used, text, size - used);
  return added < 0 ? -1 : static_cast<int>(used) + added;
}

size_t Str_Strlen(const char* text, size_t limit) { return strnlen(text, limit); }
