/*
 * Collects text pieces in one heap buffer and either writes them to a descriptor or keeps them all
 * for the caller. Text, Format and Quoted all end in Append, which makes room, copies and then
 * flushes or grows once the mark is passed. Start must succeed before anything is added, and
 * Finish comes last because it writes the remainder. The first failure is remembered and turns
 * later appends into no-ops.
 */
#include "dump_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace QsnDump {

Output::~Output() {
  if (buffer_ != nullptr) {
    pool_.Free(buffer_);
  }
}

bool Output::Start(int fd) {
  if (!MemPool_InitOnStdHeap(&pool_)) {
    return false;
  }
  buffer_ = static_cast<char*>(pool_.AllocateZeroed(kFirstBufferSize));
  if (buffer_ == nullptr) {
    return false;
  }
  size_ = kFirstBufferSize;
  used_ = 0;
  flushMark_ = kFlushMark;
  fd_ = fd;
  failure_ = NUK_OK;
  return true;
}

void Output::Text(std::string_view text) { Append(text.data(), text.size()); }

void Output::Format(const char* format, ...) {
  char piece[128];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(piece, sizeof piece, format, arguments);
  va_end(arguments);
  if (length < 0) {
    return;
  }
  if (static_cast<size_t>(length) < sizeof piece) {
    Append(piece, static_cast<size_t>(length));
    return;
  }
  std::string whole(static_cast<size_t>(length) + 1, '\0');
  // The first pass used up the argument list, so it has to be started afresh.
  va_start(arguments, format);
  std::vsnprintf(whole.data(), whole.size(), format, arguments);
  va_end(arguments);
  Append(whole.data(), static_cast<size_t>(length));
}

void Output::Quoted(std::string_view text) {
  std::string escaped = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", byte);
      escaped += code;
    } else {
      escaped += c;
    }
  }
  escaped += '"';
  Text(escaped);
}

NUK_ReturnStatus Output::Finish() {
  if (failure_ == NUK_OK && fd_ != kStringMode) {
    Flush();
  }
  return failure_;
}

char* Output::Release() {
  if (fd_ != kStringMode || failure_ != NUK_OK) {
    return nullptr;
  }
  char* text = buffer_;
  // Ownership passes to the caller; clearing the pointer keeps the destructor from freeing the
  // text.
  buffer_ = nullptr;
  return text;
}

void Output::Append(const char* bytes, size_t count) {
  if (failure_ != NUK_OK || !MakeRoom(count)) {
    return;
  }
  if (count > size_ - used_) {
    // Larger than the whole buffer, which MakeRoom has just emptied: straight out.
    if (!WriteAll(bytes, count)) {
      failure_ = NUK_FAILURE;
    }
    return;
  }
  std::memcpy(buffer_ + used_, bytes, count);
  used_ += count;
  // In string mode the first 64 KiB buffer grows to 576 KiB once more than 32 KiB are used, and
  // the mark moves to 544 KiB.
  if (used_ > flushMark_) {
    if (fd_ == kStringMode) {
      Grow(size_ + kGrowthStep);
    } else {
      Flush();
    }
  }
}

// String mode keeps room for the terminating NUL.
bool Output::MakeRoom(size_t count) {
  if (fd_ == kStringMode) {
    // Strictly less, so one byte is left over for the NUL.
    return used_ + count < size_ || Grow(used_ + count + 1);
  }
  return used_ + count <= size_ || Flush();
}

// By whole steps, so the text grows as the flush mark promises.
bool Output::Grow(size_t atLeast) {
  size_t size = size_;
  while (size < atLeast) {
    size += kGrowthStep;
  }
  // A request that already fits still adds one step, so the size always increases.
  if (size == size_) {
    size += kGrowthStep;
  }
  auto* grown = static_cast<char*>(pool_.Reallocate(buffer_, size));
  if (grown == nullptr) {
    failure_ = NUK_NO_MEMORY;
    return false;
  }
  // Append writes no NUL; the text is terminated because unused bytes are zero, here as in the
  // first buffer.
  std::memset(grown + size_, 0, size - size_);
  buffer_ = grown;
  size_ = size;
  flushMark_ = size_ - kFlushMark;
  return true;
}

bool Output::Flush() {
  if (!WriteAll(buffer_, used_)) {
    failure_ = NUK_FAILURE;
    return false;
  }
  used_ = 0;
  return true;
}

bool Output::WriteAll(const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd_, bytes, count);
    // An interrupted write is retried, and a short one continues with the remaining bytes.
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace QsnDump
