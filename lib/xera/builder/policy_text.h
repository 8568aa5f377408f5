#pragma once

// How the builder reads a policy's texts: a text names a word when it begins with it, in any case, so
// "hybridX" passes as "Hybrid". An empty text reads as null, and a null text names no word.

#include <strings.h>

#include <cstring>
#include <initializer_list>

inline bool XeraConfig_TextNames(const char* text, const char* word) {
  return text != nullptr && strncasecmp(text, word, std::strlen(word)) == 0;
}

inline bool XeraConfig_TextNamesAny(const char* text, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (XeraConfig_TextNames(text, word)) {
      return true;
    }
  }
  return false;
}
