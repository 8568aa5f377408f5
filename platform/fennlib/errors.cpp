// Error values and their texts.

#include <cstring>
#include <string>

#include "fennlib/fennlib.h"

namespace {

const char* ClassName(uint8_t type) {
  switch (type) {
    case FENNLIB_ERR_SUCCESS:
      return "Success";
    case FENNLIB_ERR_INVALID_ARGS:
      return "Invalid arguments";
    case FENNLIB_ERR_NOT_INITIALIZED:
      return "Library not initialized";
    case FENNLIB_ERR_NO_MEMORY:
      return "Out of memory";
    case FENNLIB_ERR_SYSTEM:
      return "System error";
    case FENNLIB_ERR_TIMEOUT:
      return "Timed out";
    default:
      return "Unknown error";
  }
}

}  // namespace

FennlibErrorType Fennlib_GetErrorType(FennlibError error) {
  return static_cast<FennlibErrorType>(error & 0xFF);
}

const char* Fennlib_Err2String(FennlibError error) {
  // One string per thread: the returned pointer holds until the same thread calls again, so copy
  // the text to keep it.
  thread_local std::string text;
  const uint8_t type = error & 0xFF;
  // The low byte is the class and the bits from 16 up are the code: 0x000D0000 plus a class
  // carries code 13.
  const auto code = static_cast<uint32_t>(error >> 16);
  text = ClassName(type);
  if (type == FENNLIB_ERR_SYSTEM) {
    char buffer[128];
    text += " (";
    // Appends the returned pointer, since this form of strerror_r may leave the buffer unused.
    text += strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    text += ")";
  } else if (code != 0) {
    text += " (code " + std::to_string(code) + ")";
  }
  return text.c_str();
}

// The caller frees the copy.
char* Fennlib_GetURIPrefix(int kind) { return kind == FENNLIB_OBJECT_XERA ? strdup("xera://") : nullptr; }
