#pragma once

// Hands text to a caller in the chunks that it supplies, filling each before it is written.

#include <cstdint>
#include <string_view>

#include "exprconv/exprconv.h"

namespace ExprConv {

class ChunkSink {
 public:
  // Without callbacks the sink only counts what it is given.
  ChunkSink() = default;
  ChunkSink(XeraExprConvSupplyFn supply, XeraExprConvWriteFn write, void* context)
      : supply_(supply), write_(write), context_(context) {}

  // A callback's failure is returned, and NUK_BAD_PARAM for a chunk without room; either is final.
  NUK_ReturnStatus Put(std::string_view text);
  // Writes the part of the current chunk that is filled.
  NUK_ReturnStatus Flush();

  uint64_t Count() const { return count_; }

 private:
  XeraExprConvSupplyFn supply_ = nullptr;
  XeraExprConvWriteFn write_ = nullptr;
  void* context_ = nullptr;
  NUK_ReturnStatus status_ = NUK_OK;
  char* chunk_ = nullptr;
  uint32_t size_ = 0;
  uint32_t used_ = 0;
  uint64_t count_ = 0;
};

}  // namespace ExprConv
