/*
 * Builds the request in the caller's string pair by pair, escaping the values but writing the keys
 * as they are, and turns a failed allocation into a status.
 */
#include "request_text.h"

#include <cstdio>
#include <new>

namespace XeraDp {

void AppendEscaped(std::string& text, const char* value) {
  for (const char* at = value; *at != '\0'; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    switch (byte) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\b':
        text += "\\b";
        break;
      case '\f':
        text += "\\f";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        if (byte < 0x20) {
          char escaped[sizeof "\\u0000"];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          text += escaped;
        } else {
          text += static_cast<char>(byte);
        }
    }
  }
}

NUK_ReturnStatus WriteRequest(std::initializer_list<RequestPair> pairs, std::string& text, ErrorText& error) {
  // Declared outside the try so that the handler can tell which pair was being written.
  const RequestPair* current = nullptr;
  try {
    text = "{\n";
    bool first = true;
    for (const RequestPair& pair : pairs) {
      current = &pair;
      if (pair.value == nullptr) {
        continue;
      }
      // A flag rather than the position decides on the comma, because a null first pair is skipped
      // and must not leave one behind.
      if (!first) {
        text += ",\n";
      }
      first = false;
      text += '"';
      text += pair.key;
      text += "\" : \"";
      AppendEscaped(text, pair.value);
      text += '"';
    }
    text += "\n}";
    return NUK_OK;
  } catch (const std::bad_alloc&) {
    // No half-written request is left for the caller to send.
    text.clear();
    error.Set(current != nullptr && current->isPolicy ? "Unable to allocate memory for the policy"
                                                      : "Unable to allocate memory for the request");
    return NUK_NO_MEMORY;
  }
}

}  // namespace XeraDp
