#include "chunk_sink.h"

#include <algorithm>
#include <cstring>

namespace ExprConv {

NUK_ReturnStatus ChunkSink::Put(std::string_view text) {
  count_ += text.size();
  if (supply_ == nullptr) {
    return NUK_OK;
  }
  while (status_ == NUK_OK && !text.empty()) {
    if (used_ == size_) {
      if (Flush() != NUK_OK) {
        break;
      }
      status_ = supply_(context_, &chunk_, &size_);
      if (status_ == NUK_OK && (chunk_ == nullptr || size_ == 0)) {
        status_ = NUK_BAD_PARAM;
      }
      if (status_ != NUK_OK) {
        break;
      }
    }
    uint32_t part = static_cast<uint32_t>(std::min<size_t>(text.size(), size_ - used_));
    std::memcpy(chunk_ + used_, text.data(), part);
    used_ += part;
    text.remove_prefix(part);
  }
  return status_;
}

NUK_ReturnStatus ChunkSink::Flush() {
  if (status_ != NUK_OK || used_ == 0) {
    return status_;
  }
  status_ = write_(context_, used_);
  // The next text goes into a chunk asked for afresh.
  chunk_ = nullptr;
  size_ = 0;
  used_ = 0;
  return status_;
}

}  // namespace ExprConv
