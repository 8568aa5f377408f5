/*
 * Bytes travel from Write through buffer_ to the target by one route, WriteHeld, which Write calls
 * on a full buffer, Flush on demand and Close for the last time.
 */
#include "file_writer.h"

#include <algorithm>
#include <cstring>

namespace Xera::PerfQuery {

void XeraFileWriter::Write(const char* data, int length) {
  if (data == nullptr || length <= 0) {
    return;
  }
  auto left = static_cast<size_t>(length);
  if (!headerSkipped_) {
    const auto* end = static_cast<const char*>(std::memchr(data, '>', left));
    if (end == nullptr) {
      return;
    }
    headerSkipped_ = true;
    left -= static_cast<size_t>(end + 1 - data);
    data = end + 1;
  }
  while (left > 0) {
    const size_t taken = std::min(kBufferBytes - fill_, left);
    std::memcpy(buffer_ + fill_, data, taken);
    fill_ += taken;
    data += taken;
    left -= taken;
    if (fill_ == kBufferBytes) {
      WriteHeld(true);
    }
  }
}

void XeraFileWriter::WriteHeld(bool keepTail) {
  if (fill_ < kTailBytes) {
    logger_.Warning("Invalid stream");
    return;
  }
  const size_t body = fill_ - kTailBytes;
  if (body > 0) {
    target_->Write(buffer_, static_cast<int>(body));
  }
  if (keepTail) {
    // The two ranges overlap when fewer than six bytes went out: with 8 held, body is 2 and bytes
    // 2 to 7 move to 0 to 5, hence memmove.
    std::memmove(buffer_, buffer_ + body, kTailBytes);
    fill_ = kTailBytes;
  } else {
    fill_ = 0;
  }
}

void XeraFileWriter::Close() {
  if (closed_) {
    return;
  }
  // Set before the writes, so that a target that throws is not written or closed again by a later
  // Close.
  closed_ = true;
  WriteHeld(false);
  target_->Close();
}

void XeraFileWriter::Flush() {
  WriteHeld(true);
  target_->Flush();
}

}  // namespace Xera::PerfQuery
