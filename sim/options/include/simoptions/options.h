#pragma once

// The command lines of the simulated programs: "--name value" pairs.

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace SimOptions {

// A whole decimal number from 0 to `max`, the whole text and nothing else.
inline bool ParseNumber(const char* text, long max, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= max;
}

// Hands each pair to `take(name, value)`; false when a name has no value or `take` refuses a pair.
template <typename Take>
bool ForEachOption(int argc, char** argv, Take&& take) {
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 == argc || !take(std::string_view(argv[i]), argv[i + 1])) {
      return false;
    }
  }
  return true;
}

}  // namespace SimOptions
