#include "error_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "pendra/str.h"

namespace XeraDp {

ErrorText::ErrorText(char** out) : out_(out != nullptr ? out : &own_) { *out_ = nullptr; }

ErrorText::~ErrorText() { std::free(own_); }

// Error texts are the utility library's, so the text is formatted once to learn it and then handed over.
void ErrorText::Set(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  char* formatted = length >= 0 ? static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1)) : nullptr;
  if (formatted != nullptr) {
    std::vsnprintf(formatted, static_cast<size_t>(length) + 1, format, args);
  }
  va_end(args);
  Adopt(formatted != nullptr ? Str_Asprintf(nullptr, "%s", formatted) : nullptr);
  std::free(formatted);
}

void ErrorText::Adopt(char* text) {
  std::free(*out_);
  *out_ = text;
}

}  // namespace XeraDp
