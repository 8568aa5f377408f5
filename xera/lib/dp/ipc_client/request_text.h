#pragma once

// The JSON text of a request, as the daemon expects it: every pair on a line of its own,
//   {
//   "key" : "value",
//   "key" : "value"
//   }
// with every value a string. Null values are left out, so a request without pairs is "{\n\n}".

#include <initializer_list>
#include <string>

#include "error_text.h"
#include "status/return_status.h"

namespace XeraDp {

struct RequestPair {
  const char* key;
  const char* value;  // may be null
  // A policy text is large and fails to fit on its own account.
  bool isPolicy = false;
};

// NUK_NO_MEMORY, with its text, when the text does not fit in memory.
NUK_ReturnStatus WriteRequest(std::initializer_list<RequestPair> pairs, std::string& text, ErrorText& error);

// A value with JSON string escaping: quotation mark, backslash and control characters.
void AppendEscaped(std::string& text, const char* value);

}  // namespace XeraDp
