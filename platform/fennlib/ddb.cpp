// Dictionaries of text values.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <new>
#include <string>

#include "fennlib/fennlib.h"
#include "library.h"

struct DDBHandle {
  std::map<std::string, std::string> values;
};

DDBHandle* DDBCreate(void) {
  if (Fennlib::PassPoint("DDBCreate") != 0) {
    return nullptr;
  }
  // Gives null when memory runs out. The caller owns the handle and ends it with DDBDestroy.
  return new (std::nothrow) DDBHandle;
}

int DDBSet(DDBHandle* db, const char* key, const char* format, ...) {
  if (const FennlibError injected = Fennlib::PassPoint("DDBSet"); injected != 0) {
    return static_cast<int>(injected);
  }
  if (db == nullptr || key == nullptr || format == nullptr) {
    return EINVAL;
  }
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  const int length = vasprintf(&text, format, args);
  va_end(args);
  if (length < 0) {
    return ENOMEM;
  }
  // Adds the key or replaces its text.
  db->values[key].assign(text, static_cast<size_t>(length));
  free(text);
  return 0;
}

const char* DDBGet(const DDBHandle* db, const char* key) {
  if (db == nullptr || key == nullptr) {
    return nullptr;
  }
  const auto found = db->values.find(key);
  // The pointer belongs to the dictionary. Setting the same key again or destroying the dictionary
  // can invalidate it; setting other keys does not, as map entries stay in place.
  return found != db->values.end() ? found->second.c_str() : nullptr;
}

void DDBDestroy(DDBHandle* db) { delete db; }
