#pragma once

// Input handling shared by the fuzz targets. Expressions and trees are read from 8-aligned buffers, and
// random bytes hardly ever make a valid input, so a target's mutator now and then starts over from one it
// wrote itself.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Fuzzing {

// The input copied into 8-aligned words; the bytes past its end in the last word are zero.
inline std::vector<uint64_t> Aligned(const uint8_t* data, size_t size) {
  std::vector<uint64_t> words((size + 7) / 8);
  if (size > 0) {
    std::memcpy(words.data(), data, size);
  }
  return words;
}

// Puts the `length` bytes of `start` in place of the input when they fit in `maxSize`, and returns the
// input's size: the new one, or `size` when `start` does not fit and the input is left as it is.
inline size_t StartOver(uint8_t* data, size_t size, size_t maxSize, const void* start, size_t length) {
  if (length > maxSize) {
    return size;
  }
  std::memcpy(data, start, length);
  return length;
}

}  // namespace Fuzzing
